#!/usr/bin/env bash
# Time from the portal's Activated signal to OnHotKeys and to the Add prompt,
# with the tool's form as a Wayland client of a headless weston, on a private
# bus with the stand-in portal, alone or behind Debian's xdg-desktop-portal;
# against its floor, the same program on a private Xvfb from an XTest press of
# Insert (its own X11 grabs). Two rounds each, in turns; the ratio is that of
# the medians of all the activations of each (target at most 1.2). Then, as
# information, the portal with the form as an X11 client of the same Xvfb: the
# portal's own part, without Wayland's.
#   bench/portal_bench.sh [build dir] [activations] [standin|frontend]
# Builds nothing: run it after a build of the normal configuration.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/common.sh
build=${1:-build}
activations=${2:-300}
how=${3:-standin}
quillet_runtime_dir
quillet_start_private_bus
quillet_start_weston quillet-bench
wayland=$WAYLAND_DISPLAY
if [ "$how" = frontend ]; then
    # The stand-in as the desktop's backend behind Debian's real frontend.
    impl=org.freedesktop.impl.portal.desktop.quillettest
    quillet_start_standin --role impl --name "$impl"
    quillet_start_frontend "$impl"
    export QUILLET_PORTAL_CONTROL=$impl
else
    quillet_start_standin
fi
quillet_start_xvfb
samples=$(mktemp -d "$QUILLET_SCRATCH/portal-bench.XXXXXX")

# See scripts/portal-track.sh: the headless compositor has no seat.
portal_run() {
    env -u DISPLAY WAYLAND_DISPLAY="$wayland" QT_QPA_PLATFORM=wayland QT_IM_MODULE=compose \
        "$build/bench/portal_latency_bench" --samples "$samples/$1" "$activations"
}
x11_run() {
    env -u WAYLAND_DISPLAY XDG_SESSION_TYPE=x11 QT_QPA_PLATFORM=xcb \
        "$build/bench/portal_latency_bench" --x11 --samples "$samples/$1" "$activations"
}
for round in 1 2; do
    echo "== round $round: portal ($how), Wayland"
    portal_run portal
    echo "== round $round: X11"
    x11_run x11
done
echo "== information: portal ($how), the form an X11 client"
env -u WAYLAND_DISPLAY XDG_SESSION_TYPE=wayland QT_QPA_PLATFORM=xcb \
    "$build/bench/portal_latency_bench" --samples "$samples/portal-xcb" "$activations"

# median FILE COLUMN
median() { sort -g -k"$2","$2" "$1" | awk -v c="$2" '{ v[NR] = $c } END { print v[int((NR + 1) / 2)] }'; }
awk -v how="$how" \
    -v portal="$(median "$samples/portal" 2)" -v portalKey="$(median "$samples/portal" 1)" \
    -v x11="$(median "$samples/x11" 2)" -v x11Key="$(median "$samples/x11" 1)" \
    -v xcb="$(median "$samples/portal-xcb" 2)" -v xcbKey="$(median "$samples/portal-xcb" 1)" '
function line(name, total, key) {
    printf "  %-34s %.3f ms: to OnHotKeys %.3f ms, then to the prompt %.3f ms\n",
        name, total, key, total - key
}
BEGIN {
    print "Add prompt shown, medians of all the activations of each:"
    line("portal (" how "), Wayland", portal, portalKey)
    line("X11 (the floor)", x11, x11Key)
    line("portal (" how "), the form on X11", xcb, xcbKey)
    ratio = portal / x11
    printf "ratio portal/X11 %.2f, target <= 1.20: %s\n", ratio, ratio <= 1.2 ? "met" : "NOT met"
    printf "information: the form on X11 both ways, ratio %.2f; the portal adds %.3f ms to " \
        "OnHotKeys, the rest %+.3f ms\n", xcb / x11, xcbKey - x11Key, (xcb - xcbKey) - (x11 - x11Key)
}'
