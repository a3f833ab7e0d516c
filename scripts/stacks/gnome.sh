# shellcheck shell=bash
# GNOME's stack, run inside its Debian chroot by scripts/gnome-stack.sh:
# the buses, the shell, then the services, each waited for (or, with
# QUILLET_GNOME_MODE=on-demand, left to the session bus to start when first
# called); touches ready once the portal is up (or the shell has started up),
# and ends every service when told to end.
# shellcheck source=scripts/stacks/inside.sh
source "$QUILLET_STACK_RUN/inside.sh"
dbus-daemon --config-file="$d/system.conf" --nofork --nopidfile >"$d/logs/system-bus.log" 2>&1 &
dbus-daemon --config-file="$d/session.conf" --nofork --nopidfile >"$d/logs/session-bus.log" 2>&1 &
up "the system bus" test -S "$d/system_bus"
up "the session bus" test -S "$d/run/bus"
gnome-shell --wayland --headless --virtual-monitor 1280x1024 --wayland-display gnome-wayland \
    >"$d/logs/gnome-shell.log" 2>&1 &
up "gnome-shell" quillet_name_owned org.gnome.Shell
# The shell takes its name early in its start-up, which ends with the opening
# animation of the overview; it logs this line when it has ended. Until then it
# runs no key binding (its grabbed keys included), and a key that closes the
# overview during the animation stops the start-up for good: the shell then
# never runs a binding, and every grabbed key reaches the focused window.
# Nobody types before it.
shell_started() {
    grep -qF "GNOME Shell started at" "$d/logs/gnome-shell.log"
}
up "the shell's start-up" shell_started
xwayland_up() {
    compgen -G "/tmp/.X11-unix/X*" && compgen -G "$XDG_RUNTIME_DIR/.mutter-Xwaylandauth.*"
}
up "Xwayland" xwayland_up
# As in a GNOME session, the services know Xwayland: the portal's dialogs
# attach to an X11 program's window through it.
sockets=(/tmp/.X11-unix/X*)
export DISPLAY=":${sockets[0]#/tmp/.X11-unix/X}"
auths=("$XDG_RUNTIME_DIR"/.mutter-Xwaylandauth.*)
export XAUTHORITY=${auths[0]}
# What a GNOME session gives the services the bus starts, too.
dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.UpdateActivationEnvironment \
    "dict:string:string:DISPLAY,$DISPLAY,XAUTHORITY,$XAUTHORITY" >/dev/null
if [ "${QUILLET_GNOME_MODE:-}" = on-demand ]; then
    # As a GNOME session's bus: the portal and its services start from their
    # service files when first called.
    touch "$d/ready"
    wait
    exit 0
fi
/usr/libexec/dconf-service >"$d/logs/dconf.log" 2>&1 &
/usr/libexec/xdg-permission-store >"$d/logs/permission-store.log" 2>&1 &
up "dconf" quillet_name_owned ca.desrt.dconf
up "the permission store" quillet_name_owned org.freedesktop.impl.portal.PermissionStore
/usr/libexec/xdg-desktop-portal-gnome >"$d/logs/portal-gnome.log" 2>&1 &
up "xdg-desktop-portal-gnome" quillet_name_owned org.freedesktop.impl.portal.desktop.gnome
/usr/libexec/xdg-desktop-portal >"$d/logs/portal.log" 2>&1 &
up "xdg-desktop-portal" quillet_name_owned org.freedesktop.portal.Desktop
touch "$d/ready"
wait
