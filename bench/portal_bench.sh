#!/usr/bin/env bash
# Time from the portal's Activated signal to OnHotKeys and to the Add prompt,
# with the tool's form as a Wayland client of a headless weston, on a private
# bus with the stand-in portal, alone or behind Debian's xdg-desktop-portal:
#   bench/portal_bench.sh [build dir] [activations] [standin|frontend]
# Builds nothing: run it after a build of the normal configuration.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/common.sh
build=${1:-build}
quillet_runtime_dir
quillet_start_private_bus
quillet_start_weston quillet-bench
if [ "${3:-standin}" = frontend ]; then
    # The stand-in as the desktop's backend behind Debian's real frontend.
    impl=org.freedesktop.impl.portal.desktop.quillettest
    quillet_start_standin --role impl --name "$impl"
    quillet_start_frontend "$impl"
    export QUILLET_PORTAL_CONTROL=$impl
else
    quillet_start_standin
fi
# See scripts/portal-track.sh: the headless compositor has no seat.
QT_QPA_PLATFORM=wayland QT_IM_MODULE=compose \
    "$build/bench/portal_latency_bench" "${2:-300}"
