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
#   5. the whole program on two real KDE stacks that grab its keys on the X
#      server (ctest label "portal-desktop"): Debian 12's own Plasma 5.27, and
#      Debian 13's Plasma 6.3 with the 1.20 frontend from a chroot made once per
#      machine (scripts/trixie-chroot.sh), run once as built and once with the
#      desktop entry installed where the frontend looks for it.
#   6. the whole program on Plasma's own Wayland sessions (headless
#      kwin_wayland, kglobalaccel inside KWin; scripts/plasma-wayland.sh): on
#      Debian 12's Plasma 5.27 as a native Wayland client and as an X11 client
#      of KWin's Xwayland, and the same on Debian 13's Plasma 6.3 (the chroot,
#      with KWin added once per machine); keys pressed through KWin's input
#      path while another Wayland window is active.
#   7. the whole program on the next Debian's Plasma 6.7 and GNOME 51 with
#      xdg-desktop-portal 1.22, from a chroot made once per machine
#      (scripts/next-debian-track.sh), in the first build given.
# Usage: scripts/portal-track.sh BUILD_DIR... (builds made by test.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/common.sh
source scripts/gnome-stack.sh
source scripts/trixie-chroot.sh
source scripts/kwin-session.sh
source scripts/plasma-wayland.sh
quillet_install_missing "${QUILLET_PORTAL_PACKAGES[@]}"
# Made once per machine; a failure here fails the Plasma 6.3 runs, not the rest.
KDE6_ROOT=$(quillet_trixie_chroot trixie-kde xdg-desktop-portal xdg-desktop-portal-kde \
    kglobalacceld dbus) || KDE6_ROOT=

IMPL_NAME=org.freedesktop.impl.portal.desktop.quillettest
quillet_runtime_dir
# The X11 cases run on test.sh's Xvfb, or on one of its own.
quillet_start_xvfb
quillet_start_private_bus

status=0
# The key driver for KWin, and the launcher that hands a Wayland session's
# activation token to what it starts (KWin's and GNOME's runs).
quillet_build_fake_key || status=1
export QUILLET_LAUNCHER
for build in "$@"; do
    echo "== Portal backend tests ($build) =="
    ctest --test-dir "$build" -L '^portal$' --output-on-failure --timeout 300 || status=1
done

# desktop_run BUILD STACK [VAR=VALUE...]: the program's run on the KDE stack
# started last; the stack's logs shown when it fails.
desktop_run() {
    local build=$1 stack=$2
    shift 2
    env QUILLET_DESKTOP="$stack" "$@" \
        ctest --test-dir "$build" -L '^portal-desktop$' --output-on-failure --timeout 120 || {
        status=1
        tail -n 40 "$KDE_LOGS"/*.log >&2
    }
}

for build in "$@"; do
    echo "== The program on Plasma 5.27, Debian 12's portal stack ($build) =="
    # A held key is tried once per desktop version, in the first build.
    held=skip
    [ "$build" = "$1" ] && held=try
    if quillet_start_plasma5; then
        desktop_run "$build" plasma5 QUILLET_HELD_KEY=$held
    else
        status=1
        tail -n 40 "$KDE_LOGS"/*.log >&2
    fi
    quillet_stop_kde

    echo "== The program on Plasma 6.3 with xdg-desktop-portal 1.20, Debian 13's ($build) =="
    if [ -n "$KDE6_ROOT" ] && quillet_start_plasma6 "$KDE6_ROOT"; then
        # As built: the frontend's Registry finds no desktop entry for the id.
        desktop_run "$build" plasma6 QUILLET_EXPECT_REGISTRY_REFUSED=1 QUILLET_HELD_KEY=$held
    else
        status=1
        tail -n 40 "${KDE_LOGS:-/dev/null}"/*.log >&2
    fi
    quillet_stop_kde
    # As installed, on a fresh stack (kglobalacceld keeps the keys reserved for
    # the component of the first run, named after the session token alone):
    # the desktop entry where the frontend looks, and its Exec program on the
    # frontend's PATH (GLib accepts an entry only then; the frontend only looks
    # the program up, it never starts it).
    if [ -n "$KDE6_ROOT" ] && quillet_start_plasma6 "$KDE6_ROOT" \
        "$PWD/dist/linux/io.github.quillet.Quillet.desktop"; then
        desktop_run "$build" plasma6 QUILLET_EXPECT_COMPONENT=io_github_quillet_Quillet
    else
        status=1
        tail -n 40 "${KDE_LOGS:-/dev/null}"/*.log >&2
    fi
    quillet_stop_kde
done

# Keys another kglobalaccel component holds already, left in the shortcut
# settings before the stack starts: the desktop answers the bind with every
# key as bound, yet gives the tool none of them; the tool finds out from
# kglobalaccel and says, for each key, who holds it and where to free it.
# leftover_lines HOLDER: the lines expected, in the order the tool asks.
leftover_lines() {
    local key lines=
    for key in F2 Insert Delete; do
        lines+="${lines:+|}hot key $key as bound&give it to \"$1\"&System Settings → Shortcuts"
    done
    printf '%s' "$lines"
}
# leftover_settings FILE COMPONENT FRIENDLY_NAME: settings in which COMPONENT
# holds F2, Insert and Delete.
leftover_settings() {
    printf '[%s]\n_k_friendly_name=%s\ndelete=Del,Del,Delete\nf2=F2,F2,Rename\ninsert=Ins,Ins,Insert\n' \
        "$2" "$3" >"$1"
}
for build in "$@"; do
    echo "== The program on Plasma 5.27 with the keys held by another program ($build) =="
    leftover_settings "$QUILLET_SCRATCH/other-program.rc" org.example.OtherEditor "Other Editor"
    if KDE_SHORTCUTS_LEFT=$QUILLET_SCRATCH/other-program.rc quillet_start_plasma5; then
        desktop_run "$build" plasma5 QUILLET_EXPECT_KEYS=none \
            QUILLET_EXPECT_LINES="$(leftover_lines "Other Editor")"
    else
        status=1
        tail -n 40 "$KDE_LOGS"/*.log >&2
    fi
    quillet_stop_kde

    # Installed, after a run from the build tree left its keys under the
    # component named after the session token.
    echo "== The program on Plasma 6.3, installed, with the keys left by a run from the build tree ($build) =="
    leftover_settings "$QUILLET_SCRATCH/build-tree-run.rc" token_quillet token_quillet
    if [ -n "$KDE6_ROOT" ] && KDE_SHORTCUTS_LEFT=$QUILLET_SCRATCH/build-tree-run.rc \
        quillet_start_plasma6 "$KDE6_ROOT" "$PWD/dist/linux/io.github.quillet.Quillet.desktop"; then
        desktop_run "$build" plasma6 QUILLET_EXPECT_KEYS=none \
            QUILLET_EXPECT_LINES="$(leftover_lines token_quillet)"
    else
        status=1
        tail -n 40 "${KDE_LOGS:-/dev/null}"/*.log >&2
    fi
    quillet_stop_kde
done

# desktop_run_on_demand BUILD STACK [VAR=VALUE...]: the program's run on a KDE
# stack whose services the bus ACTIVATING_BUS starts on demand; the logs shown
# when it fails.
desktop_run_on_demand() {
    local build=$1 stack=$2
    shift 2
    env DBUS_SESSION_BUS_ADDRESS="$ACTIVATING_BUS" QUILLET_PRIVATE_BUS="$ACTIVATING_BUS" \
        QUILLET_DESKTOP="$stack" "$@" \
        ctest --test-dir "$build" -L '^portal-desktop$' --output-on-failure --timeout 120 || {
        tail -n 20 "$KDE_LOGS"/*.log >&2
        return 1
    }
}

echo "== The program on Plasma 5.27 as a session's bus starts it: every service on demand ($1) =="
quillet_start_plasma5_on_demand
# The tool is started before any service of the stack runs; its own call
# starts the portal, which answers within the tool's start-up bound.
if on_demand_ready org.freedesktop.portal.Desktop org.freedesktop.impl.portal.desktop.kde \
    org.kde.kglobalaccel; then
    desktop_run_on_demand "$1" plasma5 || status=1
else
    status=1
fi
quillet_stop_activating_bus

# alone_run BUILD TEST [VAR=VALUE...]: the program's test TEST alone on the KDE
# stack started last (it leaves the stack changed); the logs when it fails.
alone_run() {
    local build=$1 test=$2
    shift 2
    env "$@" ctest --test-dir "$build" -L '^portal-desktop$' -R "$test" --output-on-failure \
        --timeout 120 || {
        tail -n 40 "$KDE_LOGS"/*.log >&2
        return 1
    }
}

# restart_run BUILD WHAT BY [VAR=VALUE...]: the tool holds its keys on the
# Plasma 5.27 stack started last while its service WHAT (frontend: the portal,
# backend: the KDE backend behind it) is killed; started again BY the test (as
# the session would: the same command and environment) or by the tool's own
# calls to a bus that starts services on demand.
restart_run() {
    local build=$1 what=$2 by=$3
    shift 3
    alone_run "$build" AfterThePortalOrItsBackendRestarted QUILLET_DESKTOP=plasma5 \
        QUILLET_RESTART="$what" QUILLET_RESTART_BY="$by" \
        QUILLET_RESTART_LOG="$KDE_LOGS/restarted.log" "$@"
}

restarts_started=$SECONDS
for what in frontend backend; do
    echo "== Plasma 5.27: its $what killed while the tool holds the keys, started again ($1) =="
    if quillet_start_plasma5; then
        restart_run "$1" "$what" test || status=1
    else
        status=1
    fi
    quillet_stop_kde

    echo "== Plasma 5.27 on demand: its $what killed, started again by the tool's calls ($1) =="
    quillet_start_plasma5_on_demand
    if on_demand_ready org.freedesktop.portal.Desktop org.freedesktop.impl.portal.desktop.kde \
        org.kde.kglobalaccel; then
        restart_run "$1" "$what" tool DBUS_SESSION_BUS_ADDRESS="$ACTIVATING_BUS" \
            QUILLET_PRIVATE_BUS="$ACTIVATING_BUS" || status=1
    else
        status=1
    fi
    quillet_stop_activating_bus
done
# Plasma 6.3's frontend, on its stack whose bus starts services on demand
# (the services run in the chroot: only the tool's own calls start them again).
echo "== Plasma 6.3 on demand: its frontend killed, started again by the tool's calls ($1) =="
if [ -n "$KDE6_ROOT" ] && quillet_start_plasma6_on_demand "$KDE6_ROOT" &&
    on_demand_ready org.freedesktop.portal.Desktop org.freedesktop.impl.portal.desktop.kde \
        org.kde.kglobalaccel org.freedesktop.impl.portal.PermissionStore; then
    restart_run "$1" frontend tool QUILLET_DESKTOP=plasma6 QUILLET_EXPECT_REGISTRY_REFUSED=1 \
        DBUS_SESSION_BUS_ADDRESS="$ACTIVATING_BUS" QUILLET_PRIVATE_BUS="$ACTIVATING_BUS" ||
        status=1
else
    status=1
fi
quillet_stop_kde
echo "Plasma restarts: $((SECONDS - restarts_started)) s"

# The tool's keys changed in the desktop's shortcut settings (through
# kglobalaccel, as System Settings changes them), each desktop on a fresh stack.
changes_started=$SECONDS
echo "== Plasma 5.27: the keys changed in the desktop's shortcut settings ($1) =="
if quillet_start_plasma5; then
    alone_run "$1" KeysChangedInTheDesktopsSettings QUILLET_DESKTOP=plasma5 \
        QUILLET_CHANGE_COMPONENT=quillet || status=1
else
    status=1
fi
quillet_stop_kde
echo "== Plasma 6.3: the keys changed in the desktop's shortcut settings ($1) =="
if [ -n "$KDE6_ROOT" ] && quillet_start_plasma6 "$KDE6_ROOT"; then
    alone_run "$1" KeysChangedInTheDesktopsSettings QUILLET_DESKTOP=plasma6 \
        QUILLET_EXPECT_REGISTRY_REFUSED=1 QUILLET_CHANGE_COMPONENT=token_quillet || status=1
else
    status=1
fi
quillet_stop_kde
echo "Key changes: $((SECONDS - changes_started)) s"

echo "== The program on Plasma 6.3 as a session's bus starts it: every service on demand ($1) =="
if [ -n "$KDE6_ROOT" ] && quillet_start_plasma6_on_demand "$KDE6_ROOT" &&
    on_demand_ready org.freedesktop.portal.Desktop org.freedesktop.impl.portal.desktop.kde \
        org.kde.kglobalaccel org.freedesktop.impl.portal.PermissionStore; then
    # Its portal answers after the tool's start-up bound (5 s measured): the
    # tool takes it when it does.
    desktop_run_on_demand "$1" plasma6 QUILLET_EXPECT_REGISTRY_REFUSED=1 || status=1
else
    status=1
fi
quillet_stop_kde

# Plasma's Wayland sessions, each scenario on a fresh session (a leftover
# shortcut of an earlier run would stay held).
echo "== The program on Plasma 5.27's Wayland session, a wayland client ($1) =="
kwin_wayland_run "$1" "Plasma 5.27" wayland quillet_start_plasma5_wayland || status=1
quillet_stop_kde
echo "== The program on Plasma 5.27's Wayland session, an x11 client ($1) =="
kwin_wayland_run "$1" "Plasma 5.27" x11 quillet_start_plasma5_wayland || status=1
quillet_stop_kde
echo "== The program on Plasma 6.3's Wayland session, a wayland client ($1) =="
if [ -n "$KDE6_ROOT" ] && quillet_trixie_chroot_add "$KDE6_ROOT" "${KDE6_WAYLAND_PACKAGES[@]}"; then
    kwin_wayland_run "$1" "Plasma 6.3" wayland quillet_start_plasma6_wayland "$KDE6_ROOT" ||
        status=1
    quillet_stop_kde
    echo "== The program on Plasma 6.3's Wayland session, an x11 client ($1) =="
    kwin_wayland_run "$1" "Plasma 6.3" x11 quillet_start_plasma6_wayland "$KDE6_ROOT" ||
        status=1
else
    status=1
fi
quillet_stop_kde

# A run killed (SIGKILL: no cleanup of its own runs) while its Plasma 6.3 stack
# is up leaves nothing mounted: the stack's mounts were never in the machine's
# mount namespace, and its own namespace ends with its last process. The
# cached chroot can then be replaced.
killed_run_leaves_no_mounts() {
    local dir_file pid dir namespace left
    dir_file=$(mktemp "$QUILLET_SCRATCH/killed-run.XXXXXX")
    # shellcheck disable=SC2016
    bash -c 'source scripts/common.sh && quillet_start_plasma6 "$1" &&
             echo "$KDE_STACK_DIR" >"$2" && exec sleep 300' _ "$KDE6_ROOT" "$dir_file" \
        >"$QUILLET_SCRATCH/killed-run.log" 2>&1 &
    pid=$!
    if ! quillet_wait_for "the Plasma 6.3 stack of the run to be killed" 60 test -s "$dir_file"; then
        kill -9 "$pid" 2>/dev/null
        cat "$QUILLET_SCRATCH/killed-run.log" >&2
        return 1
    fi
    dir=$(cat "$dir_file")
    namespace=$(quillet_chroot_stack_namespace "$dir")
    echo "stack up in mount namespace $namespace; kill -9 $pid"
    kill -9 "$pid"
    wait "$pid" 2>/dev/null || true
    if [ "$namespace" = "$(readlink /proc/self/ns/mnt)" ]; then
        echo "the stack ran in the machine's own mount namespace" >&2
        quillet_wait_for "the end of the killed run's stack" 15 \
            test -z "$(quillet_marked_pids "QUILLET_STACK_RUN=$dir")" || true
        grep -F " $KDE6_ROOT/" /proc/self/mounts >&2 || true
        return 1
    fi
    # The barrier: every process of the stack's namespace gone (it ends with them).
    if ! quillet_wait_for "the end of the killed run's stack" 15 \
        test -z "$(quillet_namespace_pids "$namespace")"; then
        left=$(quillet_namespace_pids "$namespace")
        echo "processes of the killed run left: $left" >&2
        # shellcheck disable=SC2086
        kill -9 $left 2>/dev/null || true
        return 1
    fi
    quillet_require_no_mounts "$KDE6_ROOT" || return 1
    echo "nothing left mounted under $KDE6_ROOT"
}
if [ -n "$KDE6_ROOT" ]; then
    echo "== A run killed while Plasma 6.3 runs leaves nothing mounted =="
    killed_run_leaves_no_mounts || status=1
fi

quillet_start_weston quillet-portal
export QT_QPA_PLATFORM=wayland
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
    quillet_stop "$STANDIN_PID"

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
        quillet_stop "$STANDIN_PID"
    fi

    echo "== The program under weston through xdg-desktop-portal ($build) =="
    quillet_start_standin --role impl --name "$IMPL_NAME"
    impl_pid=$STANDIN_PID
    # The real frontend finds the stand-in desktop backend through a .portal file.
    if quillet_start_frontend "$IMPL_NAME"; then
        QUILLET_PORTAL_CONTROL=$IMPL_NAME \
            ctest --test-dir "$build" -L '^portal-program$' --output-on-failure --timeout 120 ||
            { status=1; cat "$QUILLET_PORTAL_LOG_FILE" >&2; }
    else
        status=1
        cat "$QUILLET_PORTAL_LOG_FILE" >&2
    fi
    [ -z "${QUILLET_PORTAL_LOG:-}" ] || cp "$QUILLET_PORTAL_LOG_FILE" "$QUILLET_PORTAL_LOG"
    quillet_stop "$PORTAL_PID"
    quillet_stop "$impl_pid"
done

# program_run_on_demand BUILD: the program's run under weston through the
# frontend and the stand-in behind it, both started on demand by ACTIVATING_BUS
# (the test's own first call to the stand-in starts the backend, not the
# frontend, which the tool is the first to call).
program_run_on_demand() {
    env DBUS_SESSION_BUS_ADDRESS="$ACTIVATING_BUS" QUILLET_PRIVATE_BUS="$ACTIVATING_BUS" \
        QUILLET_PORTAL_CONTROL="$IMPL_NAME" \
        ctest --test-dir "$1" -L '^portal-program$' --output-on-failure --timeout 120 ||
        { cat "$QUILLET_PORTAL_LOG_FILE" >&2; return 1; }
}

echo "== The program under weston through xdg-desktop-portal, both started on demand ($1) =="
quillet_start_frontend_on_demand "$IMPL_NAME"
if on_demand_ready org.freedesktop.portal.Desktop "$IMPL_NAME"; then
    program_run_on_demand "$1" || status=1
else
    status=1
fi
quillet_stop_activating_bus

echo "== The program on GNOME 48 ($1) =="
gnome_started=$SECONDS
if quillet_start_gnome "$(mktemp -d "$QUILLET_SCRATCH/gnome.XXXXXX")"; then
    echo "GNOME's stack up in $((SECONDS - gnome_started)) s"
    ctest --test-dir "$1" -L '^gnome$' --output-on-failure --timeout 300 ||
        { status=1; tail -n 20 "$GNOME_LOGS"/*.log >&2; }
else
    status=1
fi
quillet_stop_gnome
echo "GNOME 48 part: $((SECONDS - gnome_started)) s"

echo "== The program on GNOME 48 as a session's bus starts it: the portal's services on demand ($1) =="
gnome_started=$SECONDS
if quillet_start_gnome "$(mktemp -d "$QUILLET_SCRATCH/gnome.XXXXXX")" on-demand; then
    ACTIVATING_BUS=$GNOME_BUS
    # The shell itself starts the permission store and dconf as it starts up;
    # the rest waits for the first call.
    if on_demand_ready org.freedesktop.portal.Desktop org.freedesktop.impl.portal.desktop.gnome \
        org.gnome.Settings.GlobalShortcutsProvider; then
        quillet_gnome_run_on_demand "$1" 48 x11 || status=1
    else
        status=1
    fi
else
    status=1
fi
quillet_stop_gnome
echo "GNOME 48 on demand: $((SECONDS - gnome_started)) s"

# The next Debian's Plasma 6.7 and GNOME 51 (scripts/next-debian-track.sh).
scripts/next-debian-track.sh "$1" || status=1
exit $status
