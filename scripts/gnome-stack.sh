# Sourced: GNOME 48's real desktop stack, headless, from the Debian 13 chroot
# (scripts/trixie-chroot.sh): gnome-shell with its Xwayland, dconf, the
# permission store, GNOME's global shortcuts provider (its "Add Keyboard
# Shortcuts" dialog), xdg-desktop-portal-gnome and xdg-desktop-portal 1.20, on
# a private session bus and an empty private system bus, both dbus-daemons of
# the chroot. The session bus starts one service on demand, as a GNOME session
# does: the shortcuts provider, which ends when idle; nothing else is activated.
#
# The stack runs in a mount namespace of its own: proc, sys, dev, the chroot's
# /tmp (a folder of the run, for the X sockets) and the run's folder itself
# (the same path inside as outside) are mounted there only, so they end with
# the stack, also when the script that started it dies. Every process of the
# stack carries QUILLET_GNOME_RUN=<the run's folder> in its environment, which
# is how quillet_stop_gnome finds and ends any that outlived their parent.
#
# quillet_start_gnome DIR: starts the stack with DIR (made, empty) as the run's
# folder and waits until the portal is up; then exports for the host's clients
#   GNOME_BUS        the session bus address
#   GNOME_RUNTIME    XDG_RUNTIME_DIR, with the Wayland socket GNOME_WAYLAND in it
#   GNOME_DISPLAY    Xwayland's display, GNOME_XAUTHORITY its Xauthority file
#   GNOME_DATA       the XDG data home of the stack (desktop entries go in
#                    $GNOME_DATA/applications), GNOME_BIN a folder on its PATH
#   GNOME_LOGS       the folder of the services' output
# quillet_stop_gnome: ends the stack and removes nothing but its processes;
# quillet_start_gnome registers it on the cleanup stack (scripts/launchers.sh).

# shellcheck source=scripts/launchers.sh
source "$(dirname "${BASH_SOURCE[0]}")/launchers.sh"

QUILLET_GNOME_PACKAGES=(gnome-shell xdg-desktop-portal xdg-desktop-portal-gnome dbus-daemon
    xwayland dconf-service fonts-cantarell fonts-wqy-microhei)

# quillet_gnome_chroot: makes sure the chroot exists (once per machine) and prints its path.
quillet_gnome_chroot() {
    # shellcheck source=scripts/trixie-chroot.sh
    source "$(dirname "${BASH_SOURCE[0]}")/trixie-chroot.sh"
    quillet_trixie_chroot trixie-gnome "${QUILLET_GNOME_PACKAGES[@]}"
}

quillet_start_gnome() {
    local dir=$1 root
    root=$(quillet_gnome_chroot) || return 1
    GNOME_ROOT=$root
    GNOME_DIR=$dir
    GNOME_RUNTIME=$dir/run
    GNOME_WAYLAND=gnome-wayland
    GNOME_BUS=unix:path=$dir/run/bus
    GNOME_DATA=$dir/data
    GNOME_BIN=$dir/bin
    GNOME_LOGS=$dir/logs
    mkdir -p "$dir/home" "$dir/config/xdg-desktop-portal" "$dir/cache" "$GNOME_DATA/applications" \
        "$GNOME_BIN" "$GNOME_LOGS"
    mkdir -m 700 "$GNOME_RUNTIME"
    # The chroot's /tmp: the X sockets and lock files of mutter's Xwayland.
    mkdir -m 1777 "$dir/tmp" "$dir/tmp/.X11-unix"
    chmod 1777 "$dir/tmp" "$dir/tmp/.X11-unix"
    quillet_bus_config system "unix:path=$dir/system_bus" >"$dir/system.conf"
    # GNOME's shortcuts provider ends when idle and is D-Bus-activated when
    # next asked, so the bus may start that one service (and no other).
    mkdir "$dir/services"
    cp "$root/usr/share/dbus-1/services/org.gnome.Settings.GlobalShortcutsProvider.service" \
        "$dir/services/"
    quillet_bus_config session "unix:path=$dir/run/bus" "$dir/services" >"$dir/session.conf"
    # As GNOME's own portal configuration: the GNOME backend for every portal.
    printf '[preferred]\ndefault=gnome\n' >"$dir/config/xdg-desktop-portal/gnome-portals.conf"

    cat >"$dir/inside.sh" <<'INSIDE'
# Runs inside the chroot: the buses, the shell, then the services.
set -u
d=$QUILLET_GNOME_RUN
trap 'kill $(jobs -p) 2>/dev/null; wait' EXIT
trap 'exit 0' TERM INT
up() { # WHAT TEST...: waits up to 20 s
    local what=$1 n=0
    shift
    until "$@" >/dev/null 2>&1; do
        n=$((n + 1))
        if [ $n -gt 400 ]; then echo "$what did not come up" >&2; exit 1; fi
        sleep 0.05
    done
}
owned() {
    gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
        --method org.freedesktop.DBus.NameHasOwner "$1" | grep -q true
}
dbus-daemon --config-file="$d/system.conf" --nofork --nopidfile >"$d/logs/system-bus.log" 2>&1 &
dbus-daemon --config-file="$d/session.conf" --nofork --nopidfile >"$d/logs/session-bus.log" 2>&1 &
up "the system bus" test -S "$d/system_bus"
up "the session bus" test -S "$d/run/bus"
gnome-shell --wayland --headless --virtual-monitor 1280x1024 --wayland-display gnome-wayland \
    >"$d/logs/gnome-shell.log" 2>&1 &
up "gnome-shell" owned org.gnome.Shell
up "Xwayland" sh -c 'ls "$QUILLET_GNOME_RUN"/tmp/.X11-unix/X* && ls "$XDG_RUNTIME_DIR"/.mutter-Xwaylandauth.*'
# As in a GNOME session, the services know Xwayland: the portal's dialogs
# attach to an X11 program's window through it.
socket=$(ls "$d/tmp/.X11-unix" | head -n1)
export DISPLAY=":${socket#X}"
XAUTHORITY=$(ls "$XDG_RUNTIME_DIR"/.mutter-Xwaylandauth.* | head -n1)
export XAUTHORITY
# What a GNOME session gives the services the bus starts, too.
dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.UpdateActivationEnvironment \
    "dict:string:string:DISPLAY,$DISPLAY,XAUTHORITY,$XAUTHORITY" >/dev/null
/usr/libexec/dconf-service >"$d/logs/dconf.log" 2>&1 &
/usr/libexec/xdg-permission-store >"$d/logs/permission-store.log" 2>&1 &
up "dconf" owned ca.desrt.dconf
up "the permission store" owned org.freedesktop.impl.portal.PermissionStore
/usr/libexec/xdg-desktop-portal-gnome >"$d/logs/portal-gnome.log" 2>&1 &
up "xdg-desktop-portal-gnome" owned org.freedesktop.impl.portal.desktop.gnome
/usr/libexec/xdg-desktop-portal >"$d/logs/portal.log" 2>&1 &
up "xdg-desktop-portal" owned org.freedesktop.portal.Desktop
touch "$d/ready"
wait
INSIDE

    # The mounts live in the namespace only; the run's folder has the same
    # path inside the chroot as outside, so paths and addresses agree.
    local mounts="
        set -e
        mount -t proc proc '$root/proc'
        mount -t sysfs sysfs '$root/sys'
        mount --bind /dev '$root/dev'
        mount -t tmpfs -o mode=1777 tmpfs '$root/dev/shm'
        mount --bind '$dir/tmp' '$root/tmp'
        mkdir -p '$root$dir'
        mount --bind '$dir' '$root$dir'
        exec chroot '$root' /usr/bin/env -i \
            QUILLET_GNOME_RUN='$dir' \
            HOME='$dir/home' XDG_CONFIG_HOME='$dir/config' XDG_CACHE_HOME='$dir/cache' \
            XDG_DATA_HOME='$GNOME_DATA' XDG_DATA_DIRS=/usr/local/share:/usr/share \
            XDG_RUNTIME_DIR='$GNOME_RUNTIME' WAYLAND_DISPLAY=gnome-wayland \
            DBUS_SESSION_BUS_ADDRESS='$GNOME_BUS' \
            DBUS_SYSTEM_BUS_ADDRESS='unix:path=$dir/system_bus' \
            XDG_CURRENT_DESKTOP=GNOME XDG_SESSION_TYPE=wayland XDG_SESSION_DESKTOP=gnome \
            GDK_BACKEND=wayland LANG=C.UTF-8 PATH='$GNOME_BIN:/usr/sbin:/usr/bin:/sbin:/bin' \
            /bin/bash '$dir/inside.sh'"
    # The stack is told to end (TERM) when the shell that started it dies, even
    # by SIGKILL: its script then ends the services.
    QUILLET_GNOME_RUN=$dir setpriv --pdeathsig TERM \
        unshare --mount --propagation private /bin/sh -c "$mounts" \
        >"$GNOME_LOGS/stack.log" 2>&1 &
    GNOME_STACK_PID=$!
    quillet_on_exit quillet_stop_gnome
    local n=0
    until [ -e "$dir/ready" ]; do
        n=$((n + 1))
        if [ $n -gt 1200 ] || ! kill -0 "$GNOME_STACK_PID" 2>/dev/null; then
            echo "GNOME's stack did not come up; its logs:" >&2
            tail -n 20 "$GNOME_LOGS"/*.log >&2
            quillet_stop_gnome
            return 1
        fi
        sleep 0.05
    done
    local socket
    socket=$(ls "$dir/tmp/.X11-unix/" | head -n1)
    GNOME_DISPLAY=:${socket#X}
    # Xwayland's lock file is in the chroot's /tmp; a copy in the machine's
    # keeps an X server started meanwhile (Xvfb -displayfd) off its display.
    GNOME_X_LOCK=/tmp/.X${socket#X}-lock
    if ! cp -n "$dir/tmp/.X${socket#X}-lock" "$GNOME_X_LOCK" 2>/dev/null ||
        ! cmp -s "$dir/tmp/.X${socket#X}-lock" "$GNOME_X_LOCK"; then
        GNOME_X_LOCK=
    fi
    GNOME_XAUTHORITY=$(ls "$GNOME_RUNTIME"/.mutter-Xwaylandauth.* | head -n1)
    export GNOME_ROOT GNOME_DIR GNOME_RUNTIME GNOME_WAYLAND GNOME_BUS GNOME_DATA GNOME_BIN \
        GNOME_LOGS GNOME_DISPLAY GNOME_XAUTHORITY
}

# The processes of the run in GNOME_DIR: those marked with the run's folder.
quillet_gnome_pids() {
    grep -lzxF "QUILLET_GNOME_RUN=$GNOME_DIR" /proc/[0-9]*/environ 2>/dev/null |
        sed -e 's|^/proc/||' -e 's|/environ$||' || true
}

quillet_stop_gnome() {
    [ -n "${GNOME_DIR:-}" ] || return 0
    if [ -n "${GNOME_X_LOCK:-}" ]; then
        rm -f "$GNOME_X_LOCK"
        GNOME_X_LOCK=
    fi
    if [ -n "${GNOME_STACK_PID:-}" ]; then
        kill "$GNOME_STACK_PID" 2>/dev/null || true
    fi
    # The stack's script ends its services; whatever is left after 5 s is killed.
    local n=0 left
    while left=$(quillet_gnome_pids) && [ -n "$left" ] && [ $n -lt 100 ]; do
        # shellcheck disable=SC2086
        kill $left 2>/dev/null || true
        n=$((n + 1))
        sleep 0.05
    done
    left=$(quillet_gnome_pids)
    # shellcheck disable=SC2086
    [ -z "$left" ] || kill -9 $left 2>/dev/null || true
    if [ -n "${GNOME_STACK_PID:-}" ]; then
        wait "$GNOME_STACK_PID" 2>/dev/null || true
    fi
    GNOME_STACK_PID=
    GNOME_DIR=
}
