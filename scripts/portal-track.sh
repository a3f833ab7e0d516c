#!/usr/bin/env bash
# The portal track: the hot keys through the desktop's GlobalShortcuts portal,
# on a private session bus (no service directories: nothing installed is
# D-Bus-activated behind the tests' back).
#   1. the backend and the component against the stand-in portal (ctest label
#      "portal"; each test starts its own stand-in);
#   2. the program as a Wayland client of a headless weston, with the stand-in
#      portal;
#   3. the same program through Debian's real xdg-desktop-portal frontend, with
#      the stand-in as the desktop's backend, found through a .portal file.
# Usage: scripts/portal-track.sh BUILD_DIR... (builds made by test.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/common.sh
source scripts/portal-bus.sh
quillet_install_missing "${QUILLET_PORTAL_PACKAGES[@]}"

STANDIN=$PWD/testing/portal/standin_portal.py
IMPL_NAME=org.freedesktop.impl.portal.desktop.quillettest
work=$(mktemp -d)
pids=()
cleanup() {
    local pid
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    quillet_stop_private_bus
    rm -rf "$work"
}
trap cleanup EXIT

export XDG_RUNTIME_DIR=$work/runtime
mkdir -m 700 "$XDG_RUNTIME_DIR"
quillet_start_private_bus "$work/bus"

# wait_for WHAT SECONDS COMMAND...: polls COMMAND every 50 ms.
wait_for() {
    local what=$1 limit=$(($2 * 20)) n=0
    shift 2
    until "$@" >/dev/null 2>&1; do
        n=$((n + 1))
        if [ $n -gt $limit ]; then
            echo "portal track: $what did not come up" >&2
            return 1
        fi
        sleep 0.05
    done
}

name_owned() {
    gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
        --method org.freedesktop.DBus.NameHasOwner "$1" | grep -q true
}

# start_standin ARGS...: the stand-in portal in the background, until it owns its name.
start_standin() {
    rm -f "$work/ready"
    /usr/bin/python3 "$STANDIN" --ready "$work/ready" "$@" &
    STANDIN_PID=$!
    pids+=("$STANDIN_PID")
    wait_for "the stand-in portal" 10 test -s "$work/ready"
}

stop() {
    kill "$1" 2>/dev/null || true
    wait "$1" 2>/dev/null || true
}

status=0
for build in "$@"; do
    echo "== Portal backend tests ($build) =="
    ctest --test-dir "$build" -L '^portal$' --output-on-failure --timeout 300 || status=1
done

weston --backend=headless-backend.so --socket=quillet-portal --idle-time=0 \
    >"$work/weston.log" 2>&1 &
pids+=("$!")
if ! wait_for "weston" 10 test -S "$XDG_RUNTIME_DIR/quillet-portal"; then
    cat "$work/weston.log" >&2
    exit 1
fi
export WAYLAND_DISPLAY=quillet-portal QT_QPA_PLATFORM=wayland
# The headless compositor has no seat; Qt 6.4's Wayland text-input context then
# dereferences the missing input device when a line edit draws its cursor.
# Qt's compose input context needs no seat.
export QT_IM_MODULE=compose

# The real frontend finds the stand-in desktop backend through this file.
mkdir -p "$work/portals"
cat >"$work/portals/quillettest.portal" <<PORTAL
[portal]
DBusName=$IMPL_NAME
Interfaces=org.freedesktop.impl.portal.GlobalShortcuts
UseIn=quillettest
PORTAL

for build in "$@"; do
    echo "== The program under weston with the stand-in portal ($build) =="
    start_standin --registry
    QUILLET_PORTAL_CONTROL=org.freedesktop.portal.Desktop \
        QUILLET_EXPECT_APP_ID=io.github.quillet.Quillet \
        ctest --test-dir "$build" -L '^portal-program$' --output-on-failure --timeout 120 ||
        status=1
    stop "$STANDIN_PID"

    echo "== The program under weston through xdg-desktop-portal ($build) =="
    start_standin --role impl --name "$IMPL_NAME"
    impl_pid=$STANDIN_PID
    XDG_DESKTOP_PORTAL_DIR=$work/portals XDG_CURRENT_DESKTOP=quillettest \
        /usr/libexec/xdg-desktop-portal -r >"$work/portal.log" 2>&1 &
    portal_pid=$!
    pids+=("$portal_pid")
    if wait_for "xdg-desktop-portal" 20 name_owned org.freedesktop.portal.Desktop; then
        QUILLET_PORTAL_CONTROL=$IMPL_NAME \
            ctest --test-dir "$build" -L '^portal-program$' --output-on-failure --timeout 120 ||
            { status=1; cat "$work/portal.log" >&2; }
    else
        status=1
        cat "$work/portal.log" >&2
    fi
    [ -n "${QUILLET_PORTAL_LOG:-}" ] && cp "$work/portal.log" "$QUILLET_PORTAL_LOG"
    stop "$portal_pid"
    stop "$impl_pid"
done
exit $status
