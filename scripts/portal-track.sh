#!/usr/bin/env bash
# The portal track: the hot keys through the desktop's GlobalShortcuts portal,
# on a private session bus (no service directories: nothing installed is
# D-Bus-activated behind the tests' back).
#   1. the backend and the component against the stand-in portal (ctest label
#      "portal"; each test starts its own stand-in);
#   2. the program as a Wayland client of a headless weston, with the stand-in
#      portal;
#   3. the same program through Debian's real xdg-desktop-portal frontend, with
#      the stand-in as the desktop's backend, found through a .portal file;
#   4. the program on GNOME 48's real stack, headless, from a Debian 13 chroot
#      (scripts/gnome-stack.sh; the chroot is made once per machine), in the
#      first build given: as a user drives it, from outside (ctest label "gnome").
# Usage: scripts/portal-track.sh BUILD_DIR... (builds made by test.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/common.sh
source scripts/portal-bus.sh
source scripts/gnome-stack.sh
quillet_install_missing "${QUILLET_PORTAL_PACKAGES[@]}"

IMPL_NAME=org.freedesktop.impl.portal.desktop.quillettest
quillet_portal_session
trap 'quillet_stop_gnome; quillet_end_portal_session' EXIT

stop() {
    kill "$1" 2>/dev/null || true
    wait "$1" 2>/dev/null || true
}

status=0
for build in "$@"; do
    echo "== Portal backend tests ($build) =="
    ctest --test-dir "$build" -L '^portal$' --output-on-failure --timeout 300 || status=1
done

quillet_start_weston quillet-portal
export WAYLAND_DISPLAY=quillet-portal QT_QPA_PLATFORM=wayland
# The headless compositor has no seat; Qt 6.4's Wayland text-input context then
# dereferences the missing input device when a line edit draws its cursor.
# Qt's compose input context needs no seat.
export QT_IM_MODULE=compose

for build in "$@"; do
    echo "== The program under weston with the stand-in portal ($build) =="
    quillet_start_standin --registry
    QUILLET_PORTAL_CONTROL=org.freedesktop.portal.Desktop \
        QUILLET_EXPECT_APP_ID=io.github.quillet.Quillet \
        ctest --test-dir "$build" -L '^portal-program$' --output-on-failure --timeout 120 ||
        status=1
    stop "$STANDIN_PID"

    # An X11 client of a Wayland session (Xwayland's place taken by the Xvfb
    # of test.sh): the portal still gives the keys, and the desktop's dialog
    # can name the tool's X window as its parent.
    if [ -n "${DISPLAY:-}" ]; then
        echo "== The program as an X11 client with the stand-in portal ($build) =="
        quillet_start_standin --registry
        QUILLET_PORTAL_CONTROL=org.freedesktop.portal.Desktop \
            QUILLET_EXPECT_APP_ID=io.github.quillet.Quillet XDG_SESSION_TYPE=wayland \
            QT_QPA_PLATFORM=xcb ctest --test-dir "$build" -L '^portal-program$' \
            --output-on-failure --timeout 120 || status=1
        stop "$STANDIN_PID"
    fi

    echo "== The program under weston through xdg-desktop-portal ($build) =="
    quillet_start_standin --role impl --name "$IMPL_NAME"
    impl_pid=$STANDIN_PID
    # The real frontend finds the stand-in desktop backend through a .portal file.
    if quillet_start_frontend "$IMPL_NAME"; then
        QUILLET_PORTAL_CONTROL=$IMPL_NAME \
            ctest --test-dir "$build" -L '^portal-program$' --output-on-failure --timeout 120 ||
            { status=1; cat "$work/portal.log" >&2; }
    else
        status=1
        cat "$work/portal.log" >&2
    fi
    [ -n "${QUILLET_PORTAL_LOG:-}" ] && cp "$work/portal.log" "$QUILLET_PORTAL_LOG"
    stop "$PORTAL_PID"
    stop "$impl_pid"
done

echo "== The program on GNOME 48 ($1) =="
gnome_started=$SECONDS
if quillet_start_gnome "$work/gnome"; then
    echo "GNOME's stack up in $((SECONDS - gnome_started)) s"
    ctest --test-dir "$1" -L '^gnome$' --output-on-failure --timeout 300 ||
        { status=1; tail -n 20 "$GNOME_LOGS"/*.log >&2; }
else
    status=1
fi
quillet_stop_gnome
echo "GNOME 48 part: $((SECONDS - gnome_started)) s"
exit $status
