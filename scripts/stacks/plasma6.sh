# shellcheck shell=bash
# Plasma 6.3's portal stack, run inside the Debian 13 chroot by
# quillet_start_plasma6 (scripts/launchers.sh) on the machine's Xvfb and private
# bus: the permission store, kglobalacceld grabbing on X, the KDE backend, then
# xdg-desktop-portal 1.20, each waited for, or (QUILLET_PLASMA6_MODE=on-demand)
# a session bus of its own that starts them when first called; touches ready
# once the portal is up (or the bus), and ends every service when told to end.
# shellcheck source=scripts/stacks/inside.sh
source "$QUILLET_STACK_RUN/inside.sh"
if [ "$QUILLET_PLASMA6_MODE" = on-demand ]; then
    # As a Plasma session's bus: the services start from their service files
    # when first called.
    dbus-daemon --config-file="$d/session.conf" --nofork --nopidfile >"$d/logs/bus.log" 2>&1 &
    up "the session bus" test -S "$d/bus"
else
    /usr/libexec/xdg-permission-store --replace >"$d/logs/permission-store.log" 2>&1 &
    /usr/lib/x86_64-linux-gnu/libexec/kglobalacceld >"$d/logs/kglobalacceld.log" 2>&1 &
    up "kglobalacceld" quillet_name_owned org.kde.kglobalaccel
    /usr/lib/x86_64-linux-gnu/libexec/xdg-desktop-portal-kde >"$d/logs/portal-kde.log" 2>&1 &
    up "xdg-desktop-portal-kde" quillet_name_owned org.freedesktop.impl.portal.desktop.kde
    /usr/libexec/xdg-desktop-portal -r >"$d/logs/portal.log" 2>&1 &
    up "xdg-desktop-portal 1.20" quillet_name_owned org.freedesktop.portal.Desktop
fi
touch "$d/ready"
wait
