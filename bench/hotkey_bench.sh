#!/usr/bin/env bash
# Runs the hot key latency benchmark on a private Xvfb: bench/hotkey_bench.sh [build dir] [presses]
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/common.sh
build=${1:-build}
quillet_start_xvfb
"$build/bench/hotkey_latency_bench" "${2:-500}"
