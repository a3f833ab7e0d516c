#!/usr/bin/env bash
# Installs what is missing, builds, and launches the tool.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/common.sh

quillet_install_missing "${QUILLET_PACKAGES[@]}"
# Only the program: the tests and benchmarks (off unless ./test.sh turned them on
# in this folder) need packages that running the tool does not.
quillet_build build -DCMAKE_BUILD_TYPE=RelWithDebInfo --target quillet

if [ -x build/app/quillet ]; then
    exec build/app/quillet "$@"
fi
echo "Built. There is no window to launch yet (build/app/quillet does not exist)."
