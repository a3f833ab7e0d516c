#!/usr/bin/env bash
# Time from an XTest press of Insert to the running tool's Add prompt on the
# screen, against the floor program, on a private Xvfb:
#   bench/prompt_bench.sh [build dir] [presses]
# Builds nothing: run it after a build of the normal configuration.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/common.sh
build=${1:-build}
quillet_start_xvfb
"$build/bench/prompt_latency_bench" --floor "$build/bench/prompt_floor" "$build/app/quillet" "${2:-100}"
