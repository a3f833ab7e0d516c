# Sourced: a private session bus for the portal tests.
# quillet_start_private_bus DIR: starts a dbus-daemon whose configuration lists
# no service directories (nothing installed on the machine is D-Bus-activated
# behind the tests' back), exports DBUS_SESSION_BUS_ADDRESS, and marks the bus
# as the tests' own with QUILLET_PRIVATE_BUS. quillet_stop_private_bus ends it.
quillet_start_private_bus() {
    local dir=$1
    mkdir -p "$dir"
    quillet_bus_config session "unix:dir=$dir" >"$dir/session.conf"
    local info
    info=$(dbus-daemon --config-file="$dir/session.conf" --fork --print-address=1 --print-pid=1)
    DBUS_SESSION_BUS_ADDRESS=$(sed -n 1p <<<"$info")
    QUILLET_PRIVATE_BUS_PID=$(sed -n 2p <<<"$info")
    export DBUS_SESSION_BUS_ADDRESS
    export QUILLET_PRIVATE_BUS=$DBUS_SESSION_BUS_ADDRESS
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

quillet_stop_private_bus() {
    if [ -n "${QUILLET_PRIVATE_BUS_PID:-}" ]; then
        kill "$QUILLET_PRIVATE_BUS_PID" 2>/dev/null || true
        QUILLET_PRIVATE_BUS_PID=
    fi
}

# quillet_portal_session: a scratch folder $work, an XDG_RUNTIME_DIR in it and
# the private bus; the processes whose ids are added to `pids` are ended, and
# all of it removed, when the script exits.
quillet_portal_session() {
    work=$(mktemp -d)
    pids=()
    mounts=()
    rmdirs=()
    trap quillet_end_portal_session EXIT
    export XDG_RUNTIME_DIR=$work/runtime
    mkdir -m 700 "$XDG_RUNTIME_DIR"
    quillet_start_private_bus "$work/bus"
}

quillet_end_portal_session() {
    local pid i
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    quillet_stop_private_bus
    # Mounts into a chroot, newest first; a busy one is detached lazily, so
    # none outlives the run.
    for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do
        umount "${mounts[i]}" 2>/dev/null || umount -l "${mounts[i]}" 2>/dev/null || true
    done
    mounts=()
    for i in "${rmdirs[@]}"; do
        rmdir "$i" 2>/dev/null || true
    done
    rmdirs=()
    rm -rf --one-file-system "$work"
}

# quillet_wait_for WHAT SECONDS COMMAND...: polls COMMAND every 50 ms.
quillet_wait_for() {
    local what=$1 limit=$(($2 * 20)) n=0
    shift 2
    until "$@" >/dev/null 2>&1; do
        n=$((n + 1))
        if [ $n -gt $limit ]; then
            echo "$what did not come up" >&2
            return 1
        fi
        sleep 0.05
    done
}

quillet_name_owned() {
    gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
        --method org.freedesktop.DBus.NameHasOwner "$1" | grep -q true
}

# quillet_start_standin ARGS...: the stand-in portal in the background, until
# it owns its name; its id in STANDIN_PID.
quillet_start_standin() {
    rm -f "$work/ready"
    /usr/bin/python3 testing/portal/standin_portal.py --ready "$work/ready" "$@" &
    STANDIN_PID=$!
    pids+=("$STANDIN_PID")
    quillet_wait_for "the stand-in portal" 10 test -s "$work/ready"
}

# quillet_start_weston SOCKET: a headless weston, until its socket is there.
quillet_start_weston() {
    weston --backend=headless-backend.so --socket="$1" --idle-time=0 \
        >"$work/weston.log" 2>&1 &
    pids+=("$!")
    if ! quillet_wait_for "weston" 10 test -S "$XDG_RUNTIME_DIR/$1"; then
        cat "$work/weston.log" >&2
        return 1
    fi
}

# quillet_start_frontend IMPL_NAME: Debian's xdg-desktop-portal, finding the
# desktop backend IMPL_NAME through a .portal file, until it owns its name;
# its id in PORTAL_PID, its output in $work/portal.log.
quillet_start_frontend() {
    mkdir -p "$work/portals"
    cat >"$work/portals/quillettest.portal" <<PORTAL
[portal]
DBusName=$1
Interfaces=org.freedesktop.impl.portal.GlobalShortcuts
UseIn=quillettest
PORTAL
    XDG_DESKTOP_PORTAL_DIR=$work/portals XDG_CURRENT_DESKTOP=quillettest \
        /usr/libexec/xdg-desktop-portal -r >"$work/portal.log" 2>&1 &
    PORTAL_PID=$!
    pids+=("$PORTAL_PID")
    quillet_wait_for "xdg-desktop-portal" 20 quillet_name_owned org.freedesktop.portal.Desktop
}

# quillet_stop_pid PID: ends one process this script started and waits for it.
quillet_stop_pid() {
    kill "$1" 2>/dev/null || true
    wait "$1" 2>/dev/null || true
}

# quillet_start_plasma5: Debian 12's own Plasma 5.27 portal stack on $DISPLAY and
# the private bus: kglobalaccel5 grabbing on X, the KDE portal backend, then
# xdg-desktop-portal 1.16, which picks the KDE backend under
# XDG_CURRENT_DESKTOP=KDE (exactly that value: the backend offers
# GlobalShortcuts only then). Private HOME and XDG folders under $work/plasma5;
# logs in $work/plasma5/*.log; the ids in KDE_PIDS (also in `pids`).
quillet_start_plasma5() {
    local home=$work/plasma5
    mkdir -p "$home/config" "$home/data" "$home/cache"
    local env=(-u WAYLAND_DISPLAY -u QT_IM_MODULE HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data"
        XDG_CACHE_HOME="$home/cache" XDG_CURRENT_DESKTOP=KDE QT_QPA_PLATFORM=xcb)
    KDE_PIDS=()
    env "${env[@]}" /usr/bin/kglobalaccel5 >"$home/kglobalaccel.log" 2>&1 &
    KDE_PIDS+=("$!")
    pids+=("$!")
    quillet_wait_for "kglobalaccel5" 30 quillet_name_owned org.kde.kglobalaccel || return 1
    env "${env[@]}" /usr/lib/x86_64-linux-gnu/libexec/xdg-desktop-portal-kde \
        >"$home/portal-kde.log" 2>&1 &
    KDE_PIDS+=("$!")
    pids+=("$!")
    quillet_wait_for "xdg-desktop-portal-kde" 30 \
        quillet_name_owned org.freedesktop.impl.portal.desktop.kde || return 1
    env "${env[@]}" /usr/libexec/xdg-desktop-portal -r >"$home/portal.log" 2>&1 &
    KDE_PIDS+=("$!")
    pids+=("$!")
    quillet_wait_for "xdg-desktop-portal" 30 \
        quillet_name_owned org.freedesktop.portal.Desktop || return 1
}

# quillet_start_plasma6 ROOT [DESKTOP_ENTRY]: Debian 13's Plasma 6.3 stack with the
# 1.20 frontend, run from the chroot ROOT (scripts/trixie-chroot.sh) on $DISPLAY
# and the private bus: proc, sys, dev, the X socket folder and the bus's folder
# are bind-mounted in (undone by quillet_end_portal_session, also on failure);
# the services run with a clean environment, private HOME and XDG folders (a
# tmpfs of the run's own), and a kde-portals.conf as Plasma's own. With
# DESKTOP_ENTRY, the program is installed for the frontend as a package would
# install it: the entry in its data folder's applications/, and a program of the
# entry's Exec name first on its PATH (GLib accepts an entry only then; the
# frontend only looks it up). Logs in $work/plasma6/*.log; the ids in KDE_PIDS
# (also in `pids`).
quillet_start_plasma6() {
    local root=$1 entry=${2:-} id="quillet-$$-$RANDOM"
    local inside=/run/$id host=$1/run/$id
    local bus_dir bus_socket
    bus_socket=$(sed -n 's/^unix:path=\([^,]*\).*/\1/p' <<<"$DBUS_SESSION_BUS_ADDRESS")
    [ -n "$bus_socket" ] || bus_socket=$(ls "$work"/bus/dbus-* 2>/dev/null | head -n1)
    [ -S "$bus_socket" ] || { echo "no private bus socket to share with the chroot" >&2; return 1; }
    bus_dir=$(dirname "$bus_socket")
    # The run's own folder in the chroot is a tmpfs: nothing is written into the
    # cached chroot, and nothing is left there when it is unmounted.
    mkdir -p "$host"
    rmdirs+=("$host")
    mount -t tmpfs -o mode=755 tmpfs "$host" || return 1
    mounts+=("$host")
    mkdir -p "$host/bus" "$host/home/config/xdg-desktop-portal" "$host/home/data" \
        "$host/home/cache" "$host/runtime" "$host/data/applications" "$host/bin"
    chmod 700 "$host/runtime"
    local what
    for what in proc sys dev tmp/.X11-unix; do
        mkdir -p "$root/$what"
        mount --bind "/$what" "$root/$what" || return 1
        mounts+=("$root/$what")
    done
    mount --bind "$bus_dir" "$host/bus" || return 1
    mounts+=("$host/bus")
    printf '[preferred]\ndefault=kde\n' >"$host/home/config/xdg-desktop-portal/kde-portals.conf"
    if [ -n "$entry" ]; then
        local exec
        exec=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$entry" | head -n1)
        cp "$entry" "$host/data/applications/"
        printf '#!/bin/sh\nexit 0\n' >"$host/bin/$exec"
        chmod 755 "$host/bin/$exec"
    fi
    local env=(env -i PATH="$inside/bin:/usr/bin:/bin" HOME="$inside/home"
        XDG_CONFIG_HOME="$inside/home/config" XDG_DATA_HOME="$inside/data"
        XDG_CACHE_HOME="$inside/home/cache" XDG_RUNTIME_DIR="$inside/runtime"
        XDG_DATA_DIRS="$inside/data:/usr/local/share:/usr/share"
        DBUS_SESSION_BUS_ADDRESS="unix:path=$inside/bus/$(basename "$bus_socket")"
        DISPLAY="$DISPLAY" XDG_CURRENT_DESKTOP=KDE QT_QPA_PLATFORM=xcb)
    local logs=$work/plasma6
    mkdir -p "$logs"
    KDE_PIDS=()
    chroot "$root" "${env[@]}" /usr/libexec/xdg-permission-store --replace \
        >"$logs/permission-store.log" 2>&1 &
    KDE_PIDS+=("$!")
    pids+=("$!")
    chroot "$root" "${env[@]}" /usr/lib/x86_64-linux-gnu/libexec/kglobalacceld \
        >"$logs/kglobalacceld.log" 2>&1 &
    KDE_PIDS+=("$!")
    pids+=("$!")
    quillet_wait_for "kglobalacceld" 30 quillet_name_owned org.kde.kglobalaccel || return 1
    chroot "$root" "${env[@]}" /usr/lib/x86_64-linux-gnu/libexec/xdg-desktop-portal-kde \
        >"$logs/portal-kde.log" 2>&1 &
    KDE_PIDS+=("$!")
    pids+=("$!")
    quillet_wait_for "xdg-desktop-portal-kde" 30 \
        quillet_name_owned org.freedesktop.impl.portal.desktop.kde || return 1
    chroot "$root" "${env[@]}" /usr/libexec/xdg-desktop-portal -r >"$logs/portal.log" 2>&1 &
    KDE_PIDS+=("$!")
    pids+=("$!")
    quillet_wait_for "xdg-desktop-portal 1.20" 30 \
        quillet_name_owned org.freedesktop.portal.Desktop || return 1
}

# quillet_stop_kde: ends the KDE stack started last, newest process first.
quillet_stop_kde() {
    local i
    for ((i = ${#KDE_PIDS[@]} - 1; i >= 0; i--)); do
        quillet_stop_pid "${KDE_PIDS[i]}"
    done
    KDE_PIDS=()
}
