#!/usr/bin/env bash
# Installs what is missing, builds, and runs the suite headless, by parts:
#   ./test.sh                 every part, in the order below
#   ./test.sh PART...         only those parts:
#     core     layers, format and the documents' links, then the tests of the normal build (build/)
#     asan     the tests under AddressSanitizer and UBSan (build-asan/)
#     package  the Debian package built, validated and started (build-pkg/)
#     wine     the program for Windows, tested under Wine (build-win/)
#     portal   the hot keys through the GlobalShortcuts portal (build/, and
#              build-asan/ when asan is among the parts)
# Each part installs and builds what it needs and says what it left out. The
# parts share one private Xvfb, started here (scripts/launchers.sh).
# The parts and their builds are functions called by name ("part_$part").
# shellcheck disable=SC2317
set -euo pipefail
cd "$(dirname "$0")"
source scripts/common.sh

readonly ALL_PARTS=(core asan package wine portal)
parts=("$@")
[ ${#parts[@]} -gt 0 ] || parts=("${ALL_PARTS[@]}")
for part in "${parts[@]}"; do
    [[ " ${ALL_PARTS[*]} " == *" $part "* ]] || {
        echo "test.sh: unknown part '$part' (parts: ${ALL_PARTS[*]})" >&2
        exit 2
    }
done
selected() { [[ " ${parts[*]} " == *" $1 "* ]]; }

build_normal() {
    quillet_install_missing "${QUILLET_PACKAGES[@]}" "${QUILLET_TEST_PACKAGES[@]}" || return 1
    quillet_build build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLET_WERROR=ON \
        -DQUILLET_BUILD_TESTS=ON -DQUILLET_BUILD_BENCH=ON
}

build_asan() {
    quillet_install_missing "${QUILLET_PACKAGES[@]}" "${QUILLET_TEST_PACKAGES[@]}" || return 1
    quillet_build build-asan -DCMAKE_BUILD_TYPE=Debug -DQUILLET_SANITIZE=ON -DQUILLET_WERROR=ON \
        -DQUILLET_BUILD_TESTS=ON -DQUILLET_BUILD_BENCH=OFF
}

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp"

# The tests that need no X server run in parallel, then those that use it one
# at a time (they share its grabs and focus); those of the portal track's bus
# are its own (part portal). The build names the labels of both
# (cmake/QuilletTesting.cmake).
run_ctest() { # BUILD_DIR TIMEOUT
    local x_labels bus_labels status=0
    x_labels=$(tr ';' '|' <"$1/quillet-x-server-labels.txt")
    bus_labels=$(tr ';' '|' <"$1/quillet-bus-labels.txt")
    ctest --test-dir "$1" --output-on-failure --timeout "$2" -LE "^($x_labels|$bus_labels)\$" \
        -j "$(nproc)" || status=1
    ctest --test-dir "$1" --output-on-failure --timeout "$2" -L "^($x_labels)\$" || status=1
    return "$status"
}

# Each step ends its part when it fails (set -e does not act inside a
# function called as a condition).
part_core() {
    build_normal || return 1
    echo "== Layers, format, documents and shell scripts =="
    python3 scripts/check-layers.py || return 1
    python3 scripts/check-docs.py || return 1
    scripts/check-format.sh || return 1
    scripts/check-shell.sh || return 1
    echo "== Tests (normal build) =="
    quillet_start_xvfb || return 1
    run_ctest build 300
}

part_asan() {
    build_asan || return 1
    echo "== Tests (sanitizer build) =="
    quillet_start_xvfb || return 1
    run_ctest build-asan 600
}

# The Debian package, built the standard way, validated, and its program started.
part_package() {
    quillet_start_xvfb || return 1
    scripts/package-check.sh
}

# The Windows build, cross-compiled and run under Wine on the same display.
part_wine() {
    quillet_install_missing "${QUILLET_WINE_PACKAGES[@]}" || return 1
    quillet_start_xvfb || return 1
    scripts/wine-track.sh
}

# The hot keys through the GlobalShortcuts portal: private bus, headless weston.
part_portal() {
    local builds=(build)
    build_normal || return 1
    if selected asan; then
        build_asan || return 1
        builds+=(build-asan)
    else
        skipped+=("portal: the sanitizer build's portal tests (./test.sh asan portal runs them)")
    fi
    scripts/portal-track.sh "${builds[@]}"
}

status=0
summary=()
skipped=()
for part in "${ALL_PARTS[@]}"; do
    if ! selected "$part"; then
        skipped+=("$part: not asked for")
        continue
    fi
    started=$(date +%s)
    echo "== Part $part: start $(date -u +%H:%M:%S) UTC =="
    if "part_$part"; then result=passed; else result=FAILED status=1; fi
    summary+=("$(printf '%-8s %-7s %5d s' "$part" "$result" $(($(date +%s) - started)))")
done
echo "== Parts =="
printf '  %s\n' "${summary[@]}"
[ ${#skipped[@]} -eq 0 ] || { echo "Skipped:"; printf '  %s\n' "${skipped[@]}"; }
exit $status
