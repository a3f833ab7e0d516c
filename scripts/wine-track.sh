#!/usr/bin/env bash
# The Wine track: the whole program for Windows. Qt for Windows is made ready
# (scripts/qt-windows.sh: reused, unpacked from a matching archive, or built
# once, which takes about an hour), the program, its libraries and their tests
# are cross-compiled with mingw-w64 against it (build-win/), and the tests run
# under Wine on the X display in $DISPLAY, in a fresh Wine prefix that is
# removed afterwards: the libraries' and the window's suites, real hot keys
# between Wine processes, quillet.exe used end to end, and its installer.
# Called by test.sh, on its Xvfb; runs alone too (it then starts a private
# one). Exit status: that of the builds and the tests.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/common.sh

track_start=$(date +%s)
echo "== Wine track: start $(date -u +%H:%M:%S) UTC =="

quillet_install_missing "${QUILLET_WINE_PACKAGES[@]}"
quillet_start_xvfb

scripts/qt-windows.sh ensure
qt_done=$(date +%s)
qt_prefix=$(scripts/qt-windows.sh prefix)

# Qt's toolchain file finds Qt and chains ours, which names the compilers and
# runs the test programs under Wine.
quillet_build build-win --toolchain "$qt_prefix/lib/cmake/Qt6/qt.toolchain.cmake" \
    -DQT_CHAINLOAD_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64.cmake" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLET_WERROR=ON \
    -DQUILLET_BUILD_TESTS=ON -DQUILLET_BUILD_BENCH=OFF
build_done=$(date +%s)

export WINEPREFIX
WINEPREFIX=$(mktemp -d /tmp/quillet-wine.XXXXXX)
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64
# shellcheck disable=SC2317 # run by the cleanup stack
wine_cleanup() {
    exec 9>&- 2>/dev/null || true
    wineserver -k 2>/dev/null || true
    rm -rf "$WINEPREFIX"
}
quillet_on_exit wine_cleanup

# Keep one wineserver for the whole run: each Wine process then starts in a
# tenth of a second instead of half a second.
wineserver -p
timeout 120 wine wineboot -i >/dev/null 2>&1
# There is no window manager: Wine's windows are its own (unmanaged), as
# otherwise Wine waits two seconds for a window manager on every window shown
# or hidden.
wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null
# The desktop process (explorer.exe) starts with the first window of a run and
# ends a few seconds after the last one; started by a test, it would inherit
# that test's output pipe and hold ctest for those seconds. An anchor window,
# open for the whole run with its output detached, keeps one desktop process.
anchor_fifo="$WINEPREFIX/anchor.fifo"
mkfifo "$anchor_fifo"
wine build-win/hotkeys/tests/wine/hotkey_probe.exe <"$anchor_fifo" >/dev/null 2>&1 &
exec 9>"$anchor_fifo"
echo "window quillet-anchor" >&9
timeout 30 xdotool search --sync --name '^quillet-anchor$' >/dev/null
prefix_done=$(date +%s)

status=0
ctest --test-dir build-win --output-on-failure --timeout 300 || status=1
track_end=$(date +%s)
echo "== Wine track: end $(date -u +%H:%M:%S) UTC; $((track_end - track_start)) s" \
    "(Qt for Windows $((qt_done - track_start)) s, cross build $((build_done - qt_done)) s," \
    "prefix $((prefix_done - build_done)) s," \
    "tests $((track_end - prefix_done)) s); status $status =="
exit $status
