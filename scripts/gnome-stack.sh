# shellcheck shell=bash
# Sourced: GNOME's real desktop stack, headless, from a Debian chroot
# (scripts/trixie-chroot.sh; GNOME 48 with xdg-desktop-portal 1.20 from Debian
# 13, or another Debian's): gnome-shell with its Xwayland, dconf, the
# permission store, GNOME's global shortcuts provider (its "Add Keyboard
# Shortcuts" dialog), xdg-desktop-portal-gnome and xdg-desktop-portal, on
# a private session bus and an empty private system bus, both dbus-daemons of
# the chroot. The session bus starts one service on demand, as a GNOME session
# does: the shortcuts provider, which ends when idle; nothing else is activated.
# The stack runs in a mount namespace of its own (scripts/chroot-stack.sh);
# what runs inside is scripts/stacks/gnome.sh.
#
# quillet_start_gnome DIR [running|on-demand [ROOT]]: starts the stack with DIR
# (made, empty) as the run's folder and waits until the portal is up
# (on-demand: as a GNOME session's bus has it, the frontend, GNOME's backend,
# the permission store and dconf are each started from their service file when
# first called, the last two by the shell as it starts up, and the stack is
# ready once the shell's start-up has ended); from the chroot ROOT
# when given (another Debian's GNOME), else Debian 13's; then exports for the
# host's clients
#   GNOME_BUS        the session bus address
#   GNOME_RUNTIME    XDG_RUNTIME_DIR, with the Wayland socket GNOME_WAYLAND in it
#   GNOME_DISPLAY    Xwayland's display, GNOME_XAUTHORITY its Xauthority file
#   GNOME_DATA       the XDG data home of the stack (desktop entries go in
#                    $GNOME_DATA/applications), GNOME_BIN a folder on its PATH
#   GNOME_LOGS       the folder of the services' output
# quillet_stop_gnome: ends the stack and removes nothing but its processes;
# quillet_start_gnome registers it on the cleanup stack (scripts/launchers.sh).

# shellcheck source=scripts/chroot-stack.sh
source "$(dirname "${BASH_SOURCE[0]}")/chroot-stack.sh"

QUILLET_GNOME_PACKAGES=(gnome-shell xdg-desktop-portal xdg-desktop-portal-gnome dbus-daemon
    xwayland dconf-service fonts-cantarell fonts-wqy-microhei)

# quillet_gnome_chroot: makes sure the chroot exists (once per machine) and prints its path.
quillet_gnome_chroot() {
    # shellcheck source=scripts/trixie-chroot.sh
    source "$(dirname "${BASH_SOURCE[0]}")/trixie-chroot.sh"
    quillet_trixie_chroot trixie-gnome "${QUILLET_GNOME_PACKAGES[@]}"
}

# quillet_gnome_run_on_demand BUILD VERSION FIRST [LATER...]: the program
# installed, on the GNOME stack started last as a session's bus starts it:
# started first as FIRST (x11 or wayland; GNOME asks, the user accepts), then
# as each LATER kind (binds without asking), its keys used from another
# program each time; VERSION is what that GNOME answers (program_gnome_test.py
# --gnome). The frontend the tool's first call starts answers after the tool's
# start-up bound (10 s measured under load): the tool takes it when it answers.
quillet_gnome_run_on_demand() {
    local build=$1 version=$2 first=$3 kind tests=(GnomeProgramTest.test_2_installed_first_start_asks_once)
    shift 3
    for kind in "$@"; do
        case $kind in
        x11) tests+=(GnomeProgramTest.test_4_installed_as_an_x11_client_again) ;;
        wayland) tests+=(GnomeProgramTest.test_3_installed_as_a_wayland_client_binds_without_asking) ;;
        *) echo "unknown kind of client: $kind" >&2; return 1 ;;
        esac
    done
    PYTHONPATH=testing/gnome /usr/bin/python3 app/tests/gnome/program_gnome_test.py -v \
        --gnome "$version" --program "$build/app/quillet" \
        --desktop-entry dist/linux/io.github.quillet.Quillet.desktop \
        --work "$GNOME_DIR" --portal-start 30 --first-start "$first" "${tests[@]}" || {
        tail -n 20 "$GNOME_LOGS"/*.log >&2
        return 1
    }
}

quillet_start_gnome() {
    local dir=$1 mode=${2:-running} root=${3:-}
    [ -n "$root" ] || root=$(quillet_gnome_chroot) || return 1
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
    if [ "$mode" = on-demand ]; then
        local name command
        while read -r name command; do
            quillet_service "$dir/services" "$name" "$dir/logs/$name.log" "$command"
        done <<SERVICES
ca.desrt.dconf /usr/libexec/dconf-service
org.freedesktop.impl.portal.PermissionStore /usr/libexec/xdg-permission-store
org.freedesktop.impl.portal.desktop.gnome /usr/libexec/xdg-desktop-portal-gnome
org.freedesktop.portal.Desktop /usr/libexec/xdg-desktop-portal
SERVICES
    fi
    quillet_bus_config session "unix:path=$dir/run/bus" "$dir/services" >"$dir/session.conf"
    # As GNOME's own portal configuration: the GNOME backend for every portal.
    printf '[preferred]\ndefault=gnome\n' >"$dir/config/xdg-desktop-portal/gnome-portals.conf"

    quillet_on_exit quillet_stop_gnome
    quillet_start_chroot_stack "$root" "$dir" "$QUILLET_STACK_SCRIPTS/stacks/gnome.sh" \
        HOME="$dir/home" XDG_CONFIG_HOME="$dir/config" XDG_CACHE_HOME="$dir/cache" \
        XDG_DATA_HOME="$GNOME_DATA" XDG_DATA_DIRS=/usr/local/share:/usr/share \
        XDG_RUNTIME_DIR="$GNOME_RUNTIME" WAYLAND_DISPLAY="$GNOME_WAYLAND" \
        DBUS_SESSION_BUS_ADDRESS="$GNOME_BUS" \
        DBUS_SYSTEM_BUS_ADDRESS="unix:path=$dir/system_bus" \
        XDG_CURRENT_DESKTOP=GNOME XDG_SESSION_TYPE=wayland XDG_SESSION_DESKTOP=gnome \
        GDK_BACKEND=wayland LANG=C.UTF-8 PATH="$GNOME_BIN:/usr/sbin:/usr/bin:/sbin:/bin" \
        QUILLET_GNOME_MODE="$mode" ||
        return 1
    local sockets=("$dir"/tmp/.X11-unix/X*) socket
    socket=$(basename "${sockets[0]}")
    GNOME_DISPLAY=:${socket#X}
    # Xwayland's lock file is in the chroot's /tmp; a copy in the machine's
    # keeps an X server started meanwhile (Xvfb -displayfd) off its display.
    GNOME_X_LOCK=/tmp/.X${socket#X}-lock
    if ! cp -n "$dir/tmp/.X${socket#X}-lock" "$GNOME_X_LOCK" 2>/dev/null ||
        ! cmp -s "$dir/tmp/.X${socket#X}-lock" "$GNOME_X_LOCK"; then
        GNOME_X_LOCK=
    fi
    local auths=("$GNOME_RUNTIME"/.mutter-Xwaylandauth.*)
    GNOME_XAUTHORITY=${auths[0]}
    export GNOME_ROOT GNOME_DIR GNOME_RUNTIME GNOME_WAYLAND GNOME_BUS GNOME_DATA GNOME_BIN \
        GNOME_LOGS GNOME_DISPLAY GNOME_XAUTHORITY
}

quillet_stop_gnome() {
    [ -n "${GNOME_DIR:-}" ] || return 0
    if [ -n "${GNOME_X_LOCK:-}" ]; then
        rm -f "$GNOME_X_LOCK"
        GNOME_X_LOCK=
    fi
    quillet_stop_chroot_stack "$GNOME_DIR"
    GNOME_DIR=
}
