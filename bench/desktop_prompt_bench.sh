#!/usr/bin/env bash
# Time from an XTest press of Insert, while another X client has the focus, to
# the running tool's Add prompt on the screen, on a private Xvfb: on X11 with
# the tool's own key grabs, then through each real KDE portal stack of the
# portal track (the tool in a Wayland session on X, the desktop's daemon
# grabbing the keys): Plasma 5.27 (Debian 12's) and Plasma 6.3 (Debian 13's,
# from the chroot scripts/trixie-chroot.sh makes once per machine).
#   bench/desktop_prompt_bench.sh [build dir] [presses]
# Builds nothing: run it after a build of the normal configuration.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/common.sh
source scripts/trixie-chroot.sh
build=${1:-build}
presses=${2:-100}
root=$(quillet_trixie_chroot trixie-kde xdg-desktop-portal xdg-desktop-portal-kde kglobalacceld dbus)
quillet_start_xvfb
quillet_start_private_bus

echo "== X11, the tool's own grabs =="
env -u WAYLAND_DISPLAY XDG_SESSION_TYPE=x11 "$build/bench/prompt_latency_bench" \
    "$build/app/quillet" "$presses"
for stack in plasma5 plasma6; do
    echo "== $stack, through the GlobalShortcuts portal =="
    if [ $stack = plasma5 ]; then quillet_start_plasma5; else quillet_start_plasma6 "$root"; fi
    env -u WAYLAND_DISPLAY XDG_SESSION_TYPE=wayland QT_QPA_PLATFORM=xcb \
        "$build/bench/prompt_latency_bench" --wait-held 20 "$build/app/quillet" "$presses"
    quillet_stop_kde
done
