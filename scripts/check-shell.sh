#!/usr/bin/env bash
# Fails, naming the findings, when shellcheck (following what each script
# sources, -x) finds anything in the repository's shell scripts, notes and
# style included.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files '*.sh' .ci/run)
shellcheck -x "${files[@]}"
echo "shellcheck: ${#files[@]} scripts clean"
