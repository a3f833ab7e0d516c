# shellcheck shell=bash
# Plasma 6's portal stack (6.3 in the Debian 13 chroot, 6.7 in the next
# Debian's), run inside its chroot by quillet_start_plasma6
# (scripts/launchers.sh) on the machine's Xvfb and private bus: the permission
# store, kglobalacceld grabbing on X, the KDE backend, then xdg-desktop-portal,
# each waited for, or (QUILLET_PLASMA6_MODE=on-demand)
# a session bus of its own that starts them when first called; touches ready
# once the portal is up (or the bus), and ends every service when told to end.
# QUILLET_PLASMA6_MODE=wayland (quillet_start_plasma6_wayland,
# scripts/plasma-wayland.sh): Plasma's Wayland session instead of X, headless:
# `kwin_wayland --virtual` hosts kglobalaccel itself, as a Plasma session's KWin
# does (no kglobalacceld beside it), and the backend and the frontend are its
# Wayland clients. KWin's socket is QUILLET_KWIN_SOCKET in the run's runtime
# folder, which the machine shares, so clients outside reach it by path.
# shellcheck source=scripts/stacks/inside.sh
source "$QUILLET_STACK_RUN/inside.sh"
if [ "$QUILLET_PLASMA6_MODE" = on-demand ]; then
    # As a Plasma session's bus: the services start from their service files
    # when first called.
    dbus-daemon --config-file="$d/session.conf" --nofork --nopidfile >"$d/logs/bus.log" 2>&1 &
    up "the session bus" test -S "$d/bus"
else
    /usr/libexec/xdg-permission-store --replace >"$d/logs/permission-store.log" 2>&1 &
    if [ "$QUILLET_PLASMA6_MODE" = wayland ]; then
        # Debian's binary carries a file capability (cap_sys_nice) beyond this
        # machine's bounding set, so exec refuses it; a plain copy runs. KWin
        # offers its fake input protocol to every client only with
        # KWIN_WAYLAND_NO_PERMISSION_CHECKS=1: the key driver testing/kwin needs it.
        cp /usr/bin/kwin_wayland "$d/kwin_wayland"
        # KWin's Xwayland listens here (the run's own /tmp) and on the abstract
        # socket of the same name, which clients outside reach.
        mkdir -m 1777 /tmp/.X11-unix
        QT_QPA_PLATFORM=offscreen KWIN_WAYLAND_NO_PERMISSION_CHECKS=1 XDG_SESSION_TYPE=wayland \
            "$d/kwin_wayland" --virtual --socket "$QUILLET_KWIN_SOCKET" --width 1280 \
            --height 1024 --no-lockscreen --xwayland >"$d/logs/kwin.log" 2>&1 &
        up "kwin_wayland" test -S "$XDG_RUNTIME_DIR/$QUILLET_KWIN_SOCKET"
        up "KWin's kglobalaccel" quillet_name_owned org.kde.kglobalaccel
        export WAYLAND_DISPLAY=$QUILLET_KWIN_SOCKET QT_QPA_PLATFORM=wayland XDG_SESSION_TYPE=wayland
    else
        /usr/lib/x86_64-linux-gnu/libexec/kglobalacceld >"$d/logs/kglobalacceld.log" 2>&1 &
        up "kglobalacceld" quillet_name_owned org.kde.kglobalaccel
    fi
    /usr/lib/x86_64-linux-gnu/libexec/xdg-desktop-portal-kde >"$d/logs/portal-kde.log" 2>&1 &
    up "xdg-desktop-portal-kde" quillet_name_owned org.freedesktop.impl.portal.desktop.kde
    /usr/libexec/xdg-desktop-portal -r >"$d/logs/portal.log" 2>&1 &
    up "xdg-desktop-portal" quillet_name_owned org.freedesktop.portal.Desktop
fi
touch "$d/ready"
wait
