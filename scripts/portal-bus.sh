# Sourced: a private session bus for the portal tests.
# quillet_start_private_bus DIR: starts a dbus-daemon whose configuration lists
# no service directories (nothing installed on the machine is D-Bus-activated
# behind the tests' back), exports DBUS_SESSION_BUS_ADDRESS, and marks the bus
# as the tests' own with QUILLET_PRIVATE_BUS. quillet_stop_private_bus ends it.
quillet_start_private_bus() {
    local dir=$1
    mkdir -p "$dir"
    cat >"$dir/session.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=$dir</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
    local info
    info=$(dbus-daemon --config-file="$dir/session.conf" --fork --print-address=1 --print-pid=1)
    DBUS_SESSION_BUS_ADDRESS=$(sed -n 1p <<<"$info")
    QUILLET_PRIVATE_BUS_PID=$(sed -n 2p <<<"$info")
    export DBUS_SESSION_BUS_ADDRESS
    export QUILLET_PRIVATE_BUS=$DBUS_SESSION_BUS_ADDRESS
}

quillet_stop_private_bus() {
    if [ -n "${QUILLET_PRIVATE_BUS_PID:-}" ]; then
        kill "$QUILLET_PRIVATE_BUS_PID" 2>/dev/null || true
        QUILLET_PRIVATE_BUS_PID=
    fi
}
