# shellcheck shell=bash
# Sourced, not run: the shared pieces the tests and benchmarks run on, each
# started once and stopped by one cleanup stack.
#
# The cleanup stack: every piece registers its own stop with quillet_on_exit;
# one EXIT trap runs the stops in reverse order when the script ends (an
# interrupt or a TERM ends it too). Scripts never set an EXIT trap of their
# own; one set before this file installs its trap runs last. A subshell
# (`$(...)`, `( ... )`) gets a stack of its own and never runs its parent's.
#
# The pieces, each exported to the scripts this one runs, which then reuse it
# instead of starting another:
#   quillet_scratch                  a scratch folder, QUILLET_SCRATCH
#   quillet_runtime_dir              a private mode-700 XDG_RUNTIME_DIR
#   quillet_start_xvfb               a private Xvfb on a free display, DISPLAY
#   quillet_start_private_bus        a private session bus, DBUS_SESSION_BUS_ADDRESS
#   quillet_start_weston SOCKET      a headless weston, WAYLAND_DISPLAY=SOCKET
#   quillet_start_standin ARGS...    the stand-in portal, STANDIN_PID
#   quillet_start_frontend IMPL      Debian's xdg-desktop-portal, PORTAL_PID
#   quillet_start_plasma5            Debian 12's Plasma 5.27 portal stack, KDE_PIDS
#   quillet_start_plasma6 ROOT       a Plasma 6 stack from a chroot (6.3, 6.7)
#   quillet_start_gnome DIR          GNOME 48's real stack (scripts/gnome-stack.sh)
#   quillet_start_activating_bus DIR a session bus that starts the services of
#                                    DIR on demand, ACTIVATING_BUS (not exported)
#   quillet_start_plasma5_on_demand  Plasma 5.27's stack, every service of it
#                                    started on demand, on ACTIVATING_BUS
#   quillet_start_frontend_on_demand IMPL  the frontend and the stand-in behind
#                                    it, both started on demand, ACTIVATING_BUS
# Background processes of a piece: quillet_spawn LOG COMMAND... starts
# one and registers its stop; quillet_stop PID stops it early.

# The ids and folders set here are read by the scripts that source this file.
# shellcheck disable=SC2034

# Sourced once per shell: a second source would empty the stack.
[ -z "${QUILLET_LAUNCHERS_SOURCED:-}" ] || return 0
QUILLET_LAUNCHERS_SOURCED=1
# shellcheck source=scripts/waiting.sh
source "$(dirname "${BASH_SOURCE[0]}")/waiting.sh"
# shellcheck source=scripts/chroot-stack.sh
source "$(dirname "${BASH_SOURCE[0]}")/chroot-stack.sh"
QUILLET_CLEANUPS=()
QUILLET_CLEANUP_OWNER=

# quillet_on_exit COMMAND [ARGS...]: run COMMAND when this (sub)shell exits,
# before everything registered earlier.
quillet_on_exit() {
    if [ "$QUILLET_CLEANUP_OWNER" != "$BASHPID" ]; then
        # First use in this shell: a subshell starts with an empty stack.
        QUILLET_CLEANUPS=()
        QUILLET_CLEANUP_OWNER=$BASHPID
        local previous
        previous=$(trap -p EXIT)
        # A trap set before (not a parent's stack, which a subshell still lists)
        # runs last.
        previous=$(eval "set -- $previous" && echo "${3:-}")
        [ -z "$previous" ] || [ "$previous" = quillet_run_cleanups ] ||
            QUILLET_CLEANUPS+=("$previous")
        trap quillet_run_cleanups EXIT
        trap 'exit 130' INT
        trap 'exit 143' TERM
        trap 'exit 129' HUP
    fi
    QUILLET_CLEANUPS+=("$(printf '%q ' "$@")")
}

quillet_run_cleanups() {
    local status=$? i
    [ "$QUILLET_CLEANUP_OWNER" = "$BASHPID" ] || return "$status"
    for ((i = ${#QUILLET_CLEANUPS[@]} - 1; i >= 0; i--)); do
        eval "${QUILLET_CLEANUPS[i]}" || true
    done
    QUILLET_CLEANUPS=()
    return "$status"
}

# quillet_kill_wait PID: ends the process and waits until it is gone (it may be
# no child of ours: dbus-daemon forks).
quillet_kill_wait() {
    local pid=$1 n=0
    kill "$pid" 2>/dev/null || return 0
    wait "$pid" 2>/dev/null || true
    while kill -0 "$pid" 2>/dev/null && [ $n -lt 100 ]; do
        sleep 0.05
        n=$((n + 1))
    done
    kill -9 "$pid" 2>/dev/null || true
}

# quillet_spawn LOG COMMAND...: starts COMMAND in the background with its
# output in LOG, registers its stop; its id in QUILLET_SPAWNED.
quillet_spawn() {
    local log=$1
    shift
    "$@" >"$log" 2>&1 &
    QUILLET_SPAWNED=$!
    quillet_on_exit quillet_kill_wait "$QUILLET_SPAWNED"
}

# quillet_stop PID: stops a spawned process now rather than at exit.
quillet_stop() {
    local i entry
    entry=$(printf '%q ' quillet_kill_wait "$1")
    for i in "${!QUILLET_CLEANUPS[@]}"; do
        [ "${QUILLET_CLEANUPS[i]}" = "$entry" ] && unset 'QUILLET_CLEANUPS[i]'
    done
    QUILLET_CLEANUPS=("${QUILLET_CLEANUPS[@]}")
    quillet_kill_wait "$1"
}

# A scratch folder for this script, removed at exit; reused when a script that
# runs this one made it.
quillet_scratch() {
    if [ -n "${QUILLET_SCRATCH:-}" ] && [ -d "$QUILLET_SCRATCH" ]; then
        return
    fi
    QUILLET_SCRATCH=$(mktemp -d /tmp/quillet-run.XXXXXX)
    export QUILLET_SCRATCH
    quillet_on_exit rm -rf --one-file-system "$QUILLET_SCRATCH"
}

# A private XDG_RUNTIME_DIR (mode 700, as Qt and weston ask), inside the
# scratch folder; reused when a script that runs this one made it.
quillet_runtime_dir() {
    if [ -n "${QUILLET_RUNTIME_DIR:-}" ] && [ "${XDG_RUNTIME_DIR:-}" = "$QUILLET_RUNTIME_DIR" ] &&
        [ -d "$QUILLET_RUNTIME_DIR" ]; then
        return
    fi
    quillet_scratch
    XDG_RUNTIME_DIR=$(mktemp -d "$QUILLET_SCRATCH/runtime.XXXXXX")
    chmod 700 "$XDG_RUNTIME_DIR"
    export XDG_RUNTIME_DIR QUILLET_RUNTIME_DIR=$XDG_RUNTIME_DIR
}

# A private Xvfb on a display it picks itself (-displayfd), DISPLAY set to it.
# -noreset keeps the server, and its lock-key state, when the last client goes.
quillet_start_xvfb() {
    quillet_runtime_dir
    if [ -n "${QUILLET_XVFB_DISPLAY:-}" ] && [ "${DISPLAY:-}" = "$QUILLET_XVFB_DISPLAY" ]; then
        return
    fi
    local fdfile
    fdfile=$(mktemp "$QUILLET_SCRATCH/xvfb-display.XXXXXX")
    quillet_spawn "$QUILLET_SCRATCH/xvfb.log" \
        Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$fdfile"
    quillet_wait_for Xvfb 10 test -s "$fdfile" || return 1
    DISPLAY=":$(head -n1 "$fdfile")"
    export DISPLAY QUILLET_XVFB_DISPLAY=$DISPLAY
}

# A private session bus whose configuration lists no service directories, so
# nothing installed on the machine is D-Bus-activated behind the tests' back.
# QUILLET_PRIVATE_BUS marks it as the tests' own (the stand-in portal refuses
# any other bus).
quillet_start_private_bus() {
    if [ -n "${QUILLET_PRIVATE_BUS:-}" ] &&
        [ "${DBUS_SESSION_BUS_ADDRESS:-}" = "$QUILLET_PRIVATE_BUS" ]; then
        return
    fi
    quillet_scratch
    local dir
    dir=$(mktemp -d "$QUILLET_SCRATCH/bus.XXXXXX")
    quillet_bus_config session "unix:dir=$dir" >"$dir/session.conf"
    local info
    info=$(dbus-daemon --config-file="$dir/session.conf" --fork --print-address=1 --print-pid=1)
    DBUS_SESSION_BUS_ADDRESS=$(sed -n 1p <<<"$info")
    quillet_on_exit quillet_kill_wait "$(sed -n 2p <<<"$info")"
    export DBUS_SESSION_BUS_ADDRESS QUILLET_PRIVATE_BUS=$DBUS_SESSION_BUS_ADDRESS
}

# quillet_bus_config TYPE LISTEN [SERVICEDIR]: a bus configuration on stdout
# that lets every connection own and reach everything, listens on LISTEN and
# starts services on demand only from SERVICEDIR (none without it).
quillet_bus_config() {
    cat <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>$1</type>
  <listen>$2</listen>
  ${3:+<servicedir>$3</servicedir>}
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
}

# quillet_marked_pids VAR=VALUE: the processes whose environment holds exactly
# that entry (a mark their starter gave them, inherited by what they start).
quillet_marked_pids() {
    grep -lzxF "$1" /proc/[0-9]*/environ 2>/dev/null |
        sed -e 's|^/proc/||' -e 's|/environ$||' || true
}

# quillet_end_marked VAR=VALUE: ends the processes so marked: TERM, again
# every 50 ms while any is left, KILL after 5 s.
quillet_end_marked() {
    local n=0 left
    while left=$(quillet_marked_pids "$1") && [ -n "$left" ] && [ $n -lt 100 ]; do
        # shellcheck disable=SC2086
        kill $left 2>/dev/null || true
        n=$((n + 1))
        sleep 0.05
    done
    left=$(quillet_marked_pids "$1")
    # shellcheck disable=SC2086
    [ -z "$left" ] || kill -9 $left 2>/dev/null || true
}

# quillet_service DIR NAME LOG [--delay SECONDS] COMMAND...: a D-Bus service
# file NAME.service in DIR whose Exec= runs COMMAND (after SECONDS, when
# given: a service slow to come up), its output appended to LOG. The command
# line is kept in DIR/NAME.sh beside it (the Exec= of a service file knows no
# redirections or variables).
quillet_service() {
    local dir=$1 name=$2 log=$3 delay=
    shift 3
    if [ "$1" = --delay ]; then
        delay=$2
        shift 2
    fi
    mkdir -p "$dir"
    {
        echo '#!/bin/bash'
        [ -z "$delay" ] || echo "sleep $delay"
        echo "exec $(printf '%q ' "$@")>>$(printf %q "$log") 2>&1"
    } >"$dir/$name.sh"
    printf '[D-BUS Service]\nName=%s\nExec=/bin/bash %s\n' "$name" "$dir/$name.sh" \
        >"$dir/$name.service"
}

# quillet_start_activating_bus DIR: a private session bus, as a desktop
# session's, that starts the services of DIR's service files when first
# called; its address in ACTIVATING_BUS (the tests are pointed at it one by
# one: DBUS_SESSION_BUS_ADDRESS and QUILLET_PRIVATE_BUS). Every service it
# starts is ended with it.
quillet_start_activating_bus() {
    quillet_scratch
    local services=$1 dir info
    dir=$(mktemp -d "$QUILLET_SCRATCH/activating-bus.XXXXXX")
    quillet_bus_config session "unix:dir=$dir" "$services" >"$dir/session.conf"
    info=$(env QUILLET_ACTIVATED_BY="$dir" \
        dbus-daemon --config-file="$dir/session.conf" --fork --print-address=1 --print-pid=1)
    ACTIVATING_BUS=$(sed -n 1p <<<"$info")
    ACTIVATING_BUS_DIR=$dir
    quillet_on_exit quillet_end_marked "QUILLET_ACTIVATED_BY=$dir"
}

# quillet_stop_activating_bus: ends the bus started last and every service it
# started, now rather than at exit.
quillet_stop_activating_bus() {
    quillet_end_marked "QUILLET_ACTIVATED_BY=$ACTIVATING_BUS_DIR"
}

# quillet_activatable NAME: whether the session bus can start NAME on demand.
quillet_activatable() {
    dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.ListActivatableNames 2>/dev/null | grep -qF "\"$1\""
}

# on_demand_ready NAME...: the names are activatable on the bus ACTIVATING_BUS
# and none of them runs yet.
on_demand_ready() {
    local name
    for name in "$@"; do
        DBUS_SESSION_BUS_ADDRESS=$ACTIVATING_BUS quillet_activatable "$name" ||
            { echo "$name cannot be started on demand" >&2; return 1; }
        ! DBUS_SESSION_BUS_ADDRESS=$ACTIVATING_BUS quillet_name_owned "$name" ||
            { echo "$name already runs" >&2; return 1; }
    done
}

# quillet_start_weston SOCKET: a headless weston in the private runtime folder,
# until its socket is there; exports WAYLAND_DISPLAY=SOCKET.
quillet_start_weston() {
    quillet_runtime_dir
    local log=$QUILLET_SCRATCH/weston-$1.log
    quillet_spawn "$log" weston --backend=headless-backend.so --socket="$1" --idle-time=0
    if ! quillet_wait_for weston 10 test -S "$XDG_RUNTIME_DIR/$1"; then
        cat "$log" >&2
        return 1
    fi
    export WAYLAND_DISPLAY=$1
}

# quillet_start_standin ARGS...: the stand-in portal (testing/portal), on the
# private bus, until it owns its name; its id in STANDIN_PID.
quillet_start_standin() {
    quillet_start_private_bus
    local ready
    ready=$(mktemp "$QUILLET_SCRATCH/standin-ready.XXXXXX")
    quillet_spawn "$QUILLET_SCRATCH/standin.log" \
        /usr/bin/python3 testing/portal/standin_portal.py --ready "$ready" "$@"
    STANDIN_PID=$QUILLET_SPAWNED
    if ! quillet_wait_for "the stand-in portal" 10 test -s "$ready"; then
        cat "$QUILLET_SCRATCH/standin.log" >&2
        return 1
    fi
}

# quillet_start_frontend IMPL_NAME: Debian's xdg-desktop-portal on the private
# bus, finding the desktop backend IMPL_NAME through a .portal file, until it
# owns its name; its id in PORTAL_PID, its output in QUILLET_PORTAL_LOG_FILE.
quillet_start_frontend() {
    quillet_start_private_bus
    quillet_frontend_for "$1"
    quillet_spawn "$QUILLET_PORTAL_LOG_FILE" "${FRONTEND_COMMAND[@]}"
    PORTAL_PID=$QUILLET_SPAWNED
    quillet_wait_for "xdg-desktop-portal" 20 quillet_name_owned org.freedesktop.portal.Desktop
}

# quillet_frontend_for IMPL_NAME: a .portal file that names the desktop backend
# IMPL_NAME, and the command that runs Debian's frontend with it
# (FRONTEND_COMMAND); its output goes in QUILLET_PORTAL_LOG_FILE.
quillet_frontend_for() {
    quillet_scratch
    local portals
    portals=$(mktemp -d "$QUILLET_SCRATCH/portals.XXXXXX")
    cat >"$portals/quillettest.portal" <<PORTAL
[portal]
DBusName=$1
Interfaces=org.freedesktop.impl.portal.GlobalShortcuts
UseIn=quillettest
PORTAL
    QUILLET_PORTAL_LOG_FILE=$portals/portal.log
    FRONTEND_COMMAND=(env XDG_DESKTOP_PORTAL_DIR="$portals" XDG_CURRENT_DESKTOP=quillettest
        /usr/libexec/xdg-desktop-portal -r)
}

# quillet_start_frontend_on_demand IMPL_NAME: Debian's frontend and the
# stand-in as its desktop backend IMPL_NAME, as a session's bus has them: each
# started from its service file when first called. The bus in ACTIVATING_BUS.
quillet_start_frontend_on_demand() {
    quillet_frontend_for "$1"
    local services
    services=$(mktemp -d "$QUILLET_SCRATCH/services.XXXXXX")
    quillet_service "$services" org.freedesktop.portal.Desktop "$QUILLET_PORTAL_LOG_FILE" \
        "${FRONTEND_COMMAND[@]}"
    quillet_service "$services" "$1" "$QUILLET_SCRATCH/standin.log" \
        /usr/bin/python3 "$PWD/testing/portal/standin_portal.py" --role impl --name "$1"
    quillet_start_activating_bus "$services"
}

# quillet_start_plasma5: Debian 12's own Plasma 5.27 portal stack on $DISPLAY and
# the private bus: kglobalaccel5 grabbing on X, the KDE portal backend, then
# xdg-desktop-portal 1.16, which picks the KDE backend under
# XDG_CURRENT_DESKTOP=KDE (exactly that value: the backend offers
# GlobalShortcuts only then). Private HOME and XDG folders and the logs in
# KDE_LOGS; the ids in KDE_PIDS.
quillet_start_plasma5() {
    quillet_start_private_bus
    quillet_plasma5_home
    KDE_PIDS=()
    quillet_spawn "$KDE_LOGS/kglobalaccel.log" "${KDE5_ENV[@]}" /usr/bin/kglobalaccel5
    KDE_PIDS+=("$QUILLET_SPAWNED")
    quillet_wait_for "kglobalaccel5" 30 quillet_name_owned org.kde.kglobalaccel || return 1
    quillet_start_plasma5_portals "${KDE5_ENV[@]}"
}

# quillet_start_plasma5_portals ENV...: Plasma 5.27's portal backend, then
# xdg-desktop-portal 1.16, which picks it under XDG_CURRENT_DESKTOP=KDE, each
# run with the command ENV... (env and its settings) until it owns its name.
quillet_start_plasma5_portals() {
    quillet_spawn "$KDE_LOGS/portal-kde.log" "$@" \
        /usr/lib/x86_64-linux-gnu/libexec/xdg-desktop-portal-kde
    KDE_PIDS+=("$QUILLET_SPAWNED")
    quillet_wait_for "xdg-desktop-portal-kde" 30 \
        quillet_name_owned org.freedesktop.impl.portal.desktop.kde || return 1
    quillet_spawn "$KDE_LOGS/portal.log" "$@" /usr/libexec/xdg-desktop-portal -r
    KDE_PIDS+=("$QUILLET_SPAWNED")
    quillet_wait_for "xdg-desktop-portal" 30 \
        quillet_name_owned org.freedesktop.portal.Desktop || return 1
}

# quillet_kde_shortcuts_left CONFIG_DIR: the shortcut settings an earlier
# session left (the file KDE_SHORTCUTS_LEFT names, when set) put where the
# stack's kglobalaccel reads them as it starts.
quillet_kde_shortcuts_left() {
    [ -z "${KDE_SHORTCUTS_LEFT:-}" ] || cp "$KDE_SHORTCUTS_LEFT" "$1/kglobalshortcutsrc"
}

# quillet_plasma5_home: private HOME and XDG folders for a Plasma 5.27 stack
# (KDE_LOGS) and the environment its services run in (KDE5_ENV).
quillet_plasma5_home() {
    quillet_scratch
    KDE_LOGS=$(mktemp -d "$QUILLET_SCRATCH/plasma5.XXXXXX")
    mkdir -p "$KDE_LOGS/config" "$KDE_LOGS/data" "$KDE_LOGS/cache"
    quillet_kde_shortcuts_left "$KDE_LOGS/config"
    # Marked: a service a test started again with the same environment ends
    # with the stack.
    KDE5_ENV=(env -u WAYLAND_DISPLAY -u QT_IM_MODULE QUILLET_KDE_STACK="$KDE_LOGS" HOME="$KDE_LOGS"
        XDG_CONFIG_HOME="$KDE_LOGS/config" XDG_DATA_HOME="$KDE_LOGS/data"
        XDG_CACHE_HOME="$KDE_LOGS/cache" XDG_CURRENT_DESKTOP=KDE QT_QPA_PLATFORM=xcb
        DISPLAY="${DISPLAY:-}")
}

# quillet_start_plasma5_wayland: Debian 12's Plasma 5.27 as its
# Wayland session runs it, headless: `kwin_wayland --virtual` on the private bus,
# with kglobalaccel inside KWin (as in a real session: no kglobalaccel5 beside
# it), then the KDE portal backend and xdg-desktop-portal as Wayland clients of
# that KWin. KWin offers its fake input protocol to every client
# (KWIN_WAYLAND_NO_PERMISSION_CHECKS=1: the key driver testing/kwin needs it).
# The socket in KDE_WAYLAND_DISPLAY, logs in KDE_LOGS, ids in KDE_PIDS.
quillet_start_plasma5_wayland() {
    quillet_start_private_bus
    quillet_runtime_dir
    quillet_plasma5_home
    KDE_PIDS=()
    KDE_WAYLAND_DISPLAY=quillet-kwin-${KDE_LOGS##*.}
    # Debian's binary carries a file capability (cap_sys_resource) that this
    # machine's bounding set lacks, so exec refuses it; a plain copy runs.
    mkdir -p "$KDE_LOGS/bin"
    cp /usr/bin/kwin_wayland "$KDE_LOGS/bin/kwin_wayland"
    local env=(env -u DISPLAY -u QT_IM_MODULE HOME="$KDE_LOGS"
        XDG_CONFIG_HOME="$KDE_LOGS/config" XDG_DATA_HOME="$KDE_LOGS/data"
        XDG_CACHE_HOME="$KDE_LOGS/cache" XDG_CURRENT_DESKTOP=KDE XDG_SESSION_TYPE=wayland
        KWIN_WAYLAND_NO_PERMISSION_CHECKS=1)
    quillet_spawn "$KDE_LOGS/kwin.log" "${env[@]}" QT_QPA_PLATFORM=offscreen \
        "$KDE_LOGS/bin/kwin_wayland" --virtual --socket "$KDE_WAYLAND_DISPLAY" \
        --width 1280 --height 1024 --no-lockscreen --xwayland
    KDE_PIDS+=("$QUILLET_SPAWNED")
    quillet_wait_for "kwin_wayland" 30 test -S "$XDG_RUNTIME_DIR/$KDE_WAYLAND_DISPLAY" || return 1
    quillet_wait_for "KWin's kglobalaccel" 30 quillet_name_owned org.kde.kglobalaccel || return 1
    quillet_start_plasma5_portals "${env[@]}" WAYLAND_DISPLAY="$KDE_WAYLAND_DISPLAY" \
        QT_QPA_PLATFORM=wayland
}

# quillet_start_plasma5_on_demand: the same stack as a Plasma session's bus has
# it: nothing runs yet; the frontend, the KDE backend and kglobalaccel5 are
# each started from their service file when first called (the frontend finds
# the backend through its .portal file and calls it, the backend calls the
# daemon). The bus in ACTIVATING_BUS, the logs in KDE_LOGS.
quillet_start_plasma5_on_demand() {
    quillet_plasma5_home
    local services=$KDE_LOGS/services
    quillet_service "$services" org.kde.kglobalaccel "$KDE_LOGS/kglobalaccel.log" \
        "${KDE5_ENV[@]}" /usr/bin/kglobalaccel5
    quillet_service "$services" org.freedesktop.impl.portal.desktop.kde \
        "$KDE_LOGS/portal-kde.log" "${KDE5_ENV[@]}" \
        /usr/lib/x86_64-linux-gnu/libexec/xdg-desktop-portal-kde
    quillet_service "$services" org.freedesktop.portal.Desktop "$KDE_LOGS/portal.log" \
        "${KDE5_ENV[@]}" /usr/libexec/xdg-desktop-portal -r
    quillet_start_activating_bus "$services"
}

# quillet_start_plasma6 ROOT [DESKTOP_ENTRY]: a Plasma 6 portal stack (Debian 13's
# Plasma 6.3 with the 1.20 frontend, or the next Debian's Plasma 6.7 with 1.22),
# run from the chroot ROOT (scripts/trixie-chroot.sh) in a mount
# namespace of its own (scripts/chroot-stack.sh, scripts/stacks/plasma6.sh) on
# $DISPLAY and the private bus, whose folders it shares; the services run with
# a clean environment, private HOME and XDG folders in the run's folder, and a
# kde-portals.conf as Plasma's own. With DESKTOP_ENTRY, the program is
# installed for the frontend as a package would install it: the entry in its
# data folder's applications/, and a program of the entry's Exec name first on
# its PATH (GLib accepts an entry only then; the frontend only looks it up).
# Logs in KDE_LOGS.
quillet_start_plasma6() {
    quillet_plasma6_stack "$1" "${2:-}" running
}

# quillet_start_plasma6_on_demand ROOT: the same stack as a Plasma session's bus
# has it: a session bus of the chroot's own, in the run's folder, on which
# nothing runs yet; the permission store, kglobalacceld, the KDE backend and
# the frontend are each started from their service file when first called.
# The bus in ACTIVATING_BUS, the logs in KDE_LOGS.
quillet_start_plasma6_on_demand() {
    quillet_plasma6_stack "$1" "" on-demand
}

# quillet_plasma6_stack ROOT DESKTOP_ENTRY running|on-demand
quillet_plasma6_stack() {
    quillet_start_private_bus
    local root=$1 entry=$2 mode=$3 dir bus_socket
    dir=$(mktemp -d "$QUILLET_SCRATCH/plasma6.XXXXXX")
    KDE_PIDS=()
    KDE_STACK_DIR=$dir
    KDE_LOGS=$dir/logs
    mkdir -p "$dir/home/config/xdg-desktop-portal" "$dir/home/cache" "$dir/data/applications" \
        "$dir/bin" "$dir/logs"
    mkdir -m 700 "$dir/runtime"
    printf '[preferred]\ndefault=kde\n' >"$dir/home/config/xdg-desktop-portal/kde-portals.conf"
    quillet_kde_shortcuts_left "$dir/home/config"
    if [ -n "$entry" ]; then
        local exec
        exec=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$entry" | head -n1)
        cp "$entry" "$dir/data/applications/"
        printf '#!/bin/sh\nexit 0\n' >"$dir/bin/$exec"
        chmod 755 "$dir/bin/$exec"
    fi
    local bus=$DBUS_SESSION_BUS_ADDRESS shared=(--share /tmp/.X11-unix)
    if [ "$mode" = on-demand ]; then
        # The bus runs inside (the chroot's dbus-daemon), and so does what it starts.
        bus=unix:path=$dir/bus
        ACTIVATING_BUS=$bus
        local name command
        while read -r name command; do
            # shellcheck disable=SC2086 # the command's words
            quillet_service "$dir/services" "$name" "$dir/logs/$name.log" $command
        done <<SERVICES
org.freedesktop.impl.portal.PermissionStore /usr/libexec/xdg-permission-store
org.kde.kglobalaccel /usr/lib/x86_64-linux-gnu/libexec/kglobalacceld
org.freedesktop.impl.portal.desktop.kde /usr/lib/x86_64-linux-gnu/libexec/xdg-desktop-portal-kde
org.freedesktop.portal.Desktop /usr/libexec/xdg-desktop-portal
SERVICES
        quillet_bus_config session "$bus" "$dir/services" >"$dir/session.conf"
    else
        bus_socket=$(sed -n 's/^unix:path=\([^,]*\).*/\1/p' <<<"$bus")
        [ -S "$bus_socket" ] ||
            { echo "no private bus socket to share with the chroot" >&2; return 1; }
        shared+=(--share "$(dirname "$bus_socket")")
    fi
    quillet_start_chroot_stack "$root" "$dir" "$QUILLET_STACK_SCRIPTS/stacks/plasma6.sh" \
        "${shared[@]}" QUILLET_PLASMA6_MODE="$mode" \
        PATH="$dir/bin:/usr/bin:/bin" HOME="$dir/home" XDG_CONFIG_HOME="$dir/home/config" \
        XDG_DATA_HOME="$dir/data" XDG_CACHE_HOME="$dir/home/cache" XDG_RUNTIME_DIR="$dir/runtime" \
        XDG_DATA_DIRS="$dir/data:/usr/local/share:/usr/share" \
        DBUS_SESSION_BUS_ADDRESS="$bus" DISPLAY="$DISPLAY" \
        XDG_CURRENT_DESKTOP=KDE QT_QPA_PLATFORM=xcb
}

# quillet_stop_kde: ends the KDE stack started last, newest process first.
quillet_stop_kde() {
    local i
    for ((i = ${#KDE_PIDS[@]} - 1; i >= 0; i--)); do
        quillet_stop "${KDE_PIDS[i]}"
    done
    KDE_PIDS=()
    [ -z "${KDE_LOGS:-}" ] || quillet_end_marked "QUILLET_KDE_STACK=$KDE_LOGS"
    if [ -n "${KDE_STACK_DIR:-}" ]; then
        quillet_stop_chroot_stack "$KDE_STACK_DIR"
        KDE_STACK_DIR=
    fi
}
