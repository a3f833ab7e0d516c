#!/usr/bin/env bash
# Time from the portal's Activated signal to OnHotKeys and to the Add prompt,
# with the tool's form as a Wayland client of a headless weston, on a private
# bus with the stand-in portal, alone or behind Debian's xdg-desktop-portal:
#   bench/portal_bench.sh [build dir] [activations] [standin|frontend]
# Builds nothing: run it after a build of the normal configuration.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/common.sh
source scripts/portal-bus.sh
build=${1:-build}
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
weston --backend=headless-backend.so --socket=quillet-bench --idle-time=0 \
    >"$work/weston.log" 2>&1 &
pids+=("$!")
if [ "${3:-standin}" = frontend ]; then
    # The stand-in as the desktop's backend behind Debian's real frontend.
    impl=org.freedesktop.impl.portal.desktop.quillettest
    mkdir -p "$work/portals"
    printf '[portal]\nDBusName=%s\nInterfaces=org.freedesktop.impl.portal.GlobalShortcuts\nUseIn=quillettest\n' \
        "$impl" >"$work/portals/quillettest.portal"
    /usr/bin/python3 testing/portal/standin_portal.py --role impl --name "$impl" \
        --ready "$work/ready" &
    pids+=("$!")
    for _ in $(seq 200); do [ -s "$work/ready" ] && break; sleep 0.05; done
    XDG_DESKTOP_PORTAL_DIR=$work/portals XDG_CURRENT_DESKTOP=quillettest \
        /usr/libexec/xdg-desktop-portal -r >"$work/portal.log" 2>&1 &
    pids+=("$!")
    rm -f "$work/ready"
    for _ in $(seq 200); do
        gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
            --method org.freedesktop.DBus.NameHasOwner org.freedesktop.portal.Desktop |
            grep -q true && touch "$work/ready" && break
        sleep 0.05
    done
    export QUILLET_PORTAL_CONTROL=$impl
else
    /usr/bin/python3 testing/portal/standin_portal.py --ready "$work/ready" &
    pids+=("$!")
fi
for _ in $(seq 200); do
    [ -S "$XDG_RUNTIME_DIR/quillet-bench" ] && [ -e "$work/ready" ] && break
    sleep 0.05
done
# See scripts/portal-track.sh: the headless compositor has no seat.
WAYLAND_DISPLAY=quillet-bench QT_QPA_PLATFORM=wayland QT_IM_MODULE=compose \
    "$build/bench/portal_latency_bench" "${2:-300}"
