#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole suite headless: once in
# the normal build and once under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/common.sh

quillet_install_missing "${QUILLET_PACKAGES[@]}" "${QUILLET_TEST_PACKAGES[@]}"
quillet_build build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLET_WERROR=ON \
    -DQUILLET_BUILD_TESTS=ON -DQUILLET_BUILD_BENCH=ON
quillet_build build-asan -DCMAKE_BUILD_TYPE=Debug -DQUILLET_SANITIZE=ON -DQUILLET_WERROR=ON \
    -DQUILLET_BUILD_TESTS=ON -DQUILLET_BUILD_BENCH=OFF

quillet_start_xvfb
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp"

# The tests that need no X server run in parallel, then those that use it one
# at a time (they share its grabs and focus; see cmake/QuilletTesting.cmake).
run_ctest() { # BUILD_DIR TIMEOUT
    local x_labels='^(xvfb|x11)$' status=0
    ctest --test-dir "$1" --output-on-failure --timeout "$2" -LE "$x_labels" -j "$(nproc)" || status=1
    ctest --test-dir "$1" --output-on-failure --timeout "$2" -L "$x_labels" || status=1
    return $status
}

status=0
echo "== Layers and format =="
python3 scripts/check-layers.py || status=1
scripts/check-format.sh || status=1
echo "== Tests (normal build) =="
run_ctest build 300 || status=1
echo "== Tests (sanitizer build) =="
run_ctest build-asan 600 || status=1
# The Debian package, built the standard way, validated, and its program started.
scripts/package-check.sh || status=1
# The Windows build, cross-compiled and run under Wine on the same display.
scripts/wine-track.sh || status=1
# The hot keys through the GlobalShortcuts portal: private bus, headless weston.
scripts/portal-track.sh build build-asan || status=1
exit $status
