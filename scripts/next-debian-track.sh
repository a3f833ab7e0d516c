#!/usr/bin/env bash
# The next Debian's desktops (unstable: Plasma 6.7, GNOME 51, both with
# xdg-desktop-portal 1.22), headless, from one chroot made once per machine
# (scripts/trixie-chroot.sh), with the whole program driven as a user drives
# it. Run by scripts/portal-track.sh, whose Xvfb and private bus it reuses;
# each run prints its steps and its time.
#   Plasma 6.7 (kglobalacceld and the KDE backend on the Xvfb, the program an
#   X11 client of a Wayland session, as the Plasma 6.3 runs):
#     1. as built: no desktop entry, so the frontend gives no session;
#     2. installed: the desktop asks in its consent dialog, OK is clicked, the
#        keys work from another program, a second start leaves one tool;
#     3. installed, the dialog refused with Escape: no key bound;
#     4. a second start after that refusal: the desktop asks nothing and lists
#        the keys without binding them;
#     5. installed, on a fresh stack whose permission store, kglobalacceld, KDE
#        backend and frontend the session bus starts on demand: the dialog
#        accepted, the keys work.
#   GNOME 51 (gnome-shell headless): app/tests/gnome/program_gnome_test.py
#   --gnome 51, the program as a Wayland client and as an X11 client; then on
#   a fresh stack whose frontend, GNOME's backend and shortcuts provider the
#   session bus starts on demand, the program installed, started first as a
#   Wayland client (GNOME asks, the user accepts), then as an X11 client.
# Usage: scripts/next-debian-track.sh BUILD_DIR
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/common.sh
source scripts/gnome-stack.sh
source scripts/trixie-chroot.sh

# Both desktops in one chroot: they share most of their packages.
QUILLET_NEXT_DEBIAN_PACKAGES=(xdg-desktop-portal xdg-desktop-portal-kde kglobalacceld dbus
    "${QUILLET_GNOME_PACKAGES[@]}")

build=$1
entry=$PWD/dist/linux/io.github.quillet.Quillet.desktop
quillet_runtime_dir
quillet_start_xvfb
quillet_start_private_bus

started=$SECONDS
root=$(quillet_debian_chroot sid sid-desktops "${QUILLET_NEXT_DEBIAN_PACKAGES[@]}") || {
    echo "the next Debian's chroot could not be made" >&2
    exit 1
}
echo "the next Debian's chroot ready in $((SECONDS - started)) s: $root"
# shellcheck disable=SC2016 # dpkg-query's own fields
chroot "$root" dpkg-query -W -f '${Package} ${Version}\n' xdg-desktop-portal \
    xdg-desktop-portal-kde kglobalacceld gnome-shell xdg-desktop-portal-gnome

status=0

# plasma_test [VAR=VALUE...]: the program's run on the Plasma stack started
# last, as a Plasma session starts programs; its steps printed.
plasma_test() {
    env QUILLET_DESKTOP=plasma67 XDG_CURRENT_DESKTOP=KDE "$@" \
        "$build/app/tests/quillet_desktop_tests"
}

# plasma_run WHAT [--fails-today FAULT SIGN] [VAR=VALUE...]: that run, timed;
# the stack's logs shown when it fails. With --fails-today, a run that fails
# today for a fault of the tool not yet mended: it passes only when it fails
# showing SIGN (a fixed string, the fault's own words); a pass (the fault
# mended: drop the mark) or any other failure fails the track.
plasma_run() {
    local what=$1 fault='' sign='' output run_started=$SECONDS
    shift
    if [ "${1:-}" = --fails-today ]; then
        fault=$2
        sign=$3
        shift 3
    fi
    echo "-- Plasma 6.7: $what${fault:+ (expected to fail: $fault)}"
    output=$(mktemp "$QUILLET_SCRATCH/plasma-run.XXXXXX")
    if plasma_test "$@" 2>&1 | tee "$output"; then
        if [ -z "$fault" ]; then
            echo "-- Plasma 6.7: $what: passed in $((SECONDS - run_started)) s"
            return 0
        fi
        echo "-- Plasma 6.7: $what: PASSED although marked as failing ($fault)" >&2
    elif [ -n "$fault" ] && grep -qF -- "$sign" "$output"; then
        echo "-- Plasma 6.7: $what: known failure: $fault"
        return 0
    else
        echo "-- Plasma 6.7: $what: FAILED${fault:+, but not as expected (no \"$sign\")}" >&2
    fi
    status=1
    tail -n 40 "$KDE_LOGS"/*.log >&2
}

# plasma_stack [DESKTOP_ENTRY]: a fresh Plasma 6.7 stack (fresh settings).
plasma_stack() {
    local up=$SECONDS
    if quillet_start_plasma6 "$root" "$@"; then
        echo "-- Plasma 6.7's stack up in $((SECONDS - up)) s"
    else
        status=1
        tail -n 40 "${KDE_LOGS:-/dev/null}"/*.log >&2
        return 1
    fi
}

echo "== The program on Plasma 6.7 with xdg-desktop-portal 1.22 ($build) =="
plasma_started=$SECONDS
# As built: the frontend finds no desktop entry for the tool's id and refuses
# it a session; the tool names the cure.
if plasma_stack; then
    plasma_run "as built, no desktop entry" QUILLET_EXPECT_KEYS=none \
        QUILLET_EXPECT_LINES="application id|An app id is required"
fi
quillet_stop_kde
if plasma_stack "$entry"; then
    plasma_run "installed, the consent dialog accepted" QUILLET_CONSENT=accept \
        QUILLET_EXPECT_COMPONENT=io_github_quillet_Quillet QUILLET_HELD_KEY=try
fi
quillet_stop_kde
# The same stack for both runs: the refusal is kept in its settings.
if plasma_stack "$entry"; then
    plasma_run "installed, the consent dialog refused" QUILLET_CONSENT=refuse QUILLET_EXPECT_KEYS=none \
        QUILLET_EXPECT_LINES="declined by the user&System Settings → Shortcuts"
    plasma_run "a second start after the refusal: the keys listed, none bound" \
        QUILLET_EXPECT_KEYS=none \
        QUILLET_EXPECT_LINES="without binding them&System Settings → Shortcuts"
fi
quillet_stop_kde
echo "Plasma 6.7 part: $((SECONDS - plasma_started)) s"

echo "== The program on Plasma 6.7 as a session's bus starts it: every service on demand ($build) =="
plasma_started=$SECONDS
# Installed (the 1.22 frontend gives no session to a program it cannot name);
# the tool is started before any service of the stack runs.
if quillet_plasma6_stack "$root" "$entry" on-demand &&
    on_demand_ready org.freedesktop.portal.Desktop org.freedesktop.impl.portal.desktop.kde \
        org.kde.kglobalaccel org.freedesktop.impl.portal.PermissionStore; then
    echo "-- Plasma 6.7's stack up in $((SECONDS - plasma_started)) s"
    plasma_run "installed, every service on demand, the consent dialog accepted" \
        DBUS_SESSION_BUS_ADDRESS="$ACTIVATING_BUS" QUILLET_PRIVATE_BUS="$ACTIVATING_BUS" \
        QUILLET_CONSENT=accept QUILLET_EXPECT_COMPONENT=io_github_quillet_Quillet
else
    status=1
    tail -n 40 "${KDE_LOGS:-/dev/null}"/*.log >&2
fi
quillet_stop_kde
echo "Plasma 6.7 on demand: $((SECONDS - plasma_started)) s"

echo "== The program on GNOME 51 with xdg-desktop-portal 1.22 ($build) =="
gnome_started=$SECONDS
if quillet_start_gnome "$(mktemp -d "$QUILLET_SCRATCH/gnome51.XXXXXX")" running "$root"; then
    echo "-- GNOME 51's stack up in $((SECONDS - gnome_started)) s"
    PYTHONPATH=testing/gnome /usr/bin/python3 app/tests/gnome/program_gnome_test.py -v \
        --gnome 51 --program "$build/app/quillet" --desktop-entry "$entry" ||
        { status=1; tail -n 20 "$GNOME_LOGS"/*.log >&2; }
else
    status=1
fi
quillet_stop_gnome
echo "GNOME 51 part: $((SECONDS - gnome_started)) s"

echo "== The program on GNOME 51 as a session's bus starts it: the portal's services on demand ($build) =="
gnome_started=$SECONDS
if quillet_start_gnome "$(mktemp -d "$QUILLET_SCRATCH/gnome51.XXXXXX")" on-demand "$root"; then
    echo "-- GNOME 51's stack up in $((SECONDS - gnome_started)) s"
    # GNOME 51's shell itself starts the permission store and dconf; the rest
    # waits for the first call.
    if ACTIVATING_BUS=$GNOME_BUS on_demand_ready org.freedesktop.portal.Desktop \
        org.freedesktop.impl.portal.desktop.gnome org.gnome.Settings.GlobalShortcutsProvider; then
        quillet_gnome_run_on_demand "$build" 51 wayland x11 || status=1
    else
        status=1
    fi
else
    status=1
fi
quillet_stop_gnome
echo "GNOME 51 on demand: $((SECONDS - gnome_started)) s"
exit $status
