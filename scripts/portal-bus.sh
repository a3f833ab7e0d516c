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
    trap quillet_end_portal_session EXIT
    export XDG_RUNTIME_DIR=$work/runtime
    mkdir -m 700 "$XDG_RUNTIME_DIR"
    quillet_start_private_bus "$work/bus"
}

quillet_end_portal_session() {
    local pid
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    quillet_stop_private_bus
    rm -rf "$work"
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
