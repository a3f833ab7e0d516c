#!/usr/bin/env bash
# Insert pressed while another program has the focus -> the tool's Add prompt
# shown, on GNOME 48's real stack (scripts/gnome-stack.sh; keys through
# mutter's RemoteDesktop, the prompt seen through the shell's Introspect),
# beside the same on X11 (XTest on a private Xvfb, bench/prompt_bench.sh),
# measured in the same run; the GNOME figures are also given as a ratio to the
# X11 median.
#   bench/gnome_bench.sh [build dir] [presses] [wayland|x11]
# Builds nothing: run it after a build of the normal configuration.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
presses=${2:-100}
kind=${3:-wayland}

x11=$(bench/prompt_bench.sh "$build" "$presses")
echo "$x11"
x11_median=$(sed -n 's/^  tool *median *\([0-9.]*\) ms.*/\1/p' <<<"$x11")
x11_p99=$(sed -n 's/^  tool *median .* p99 *\([0-9.]*\) ms.*/\1/p' <<<"$x11")

source scripts/common.sh
source scripts/gnome-stack.sh
quillet_scratch
quillet_start_gnome "$(mktemp -d "$QUILLET_SCRATCH/gnome.XXXXXX")"
gnome=$(PYTHONPATH=testing/gnome /usr/bin/python3 bench/gnome_prompt_bench.py "$build/app/quillet" \
    dist/linux/io.github.quillet.Quillet.desktop "$presses" "$kind")
grep -v '^GNOME_' <<<"$gnome"
gnome_median=$(sed -n 's/^GNOME_MEDIAN_MS=//p' <<<"$gnome")
gnome_p99=$(sed -n 's/^GNOME_P99_MS=//p' <<<"$gnome")
awk -v gm="$gnome_median" -v xm="$x11_median" -v gp="$gnome_p99" -v xp="$x11_p99" \
    'BEGIN { printf "GNOME 48 / X11 (same run): median %.2f, p99 %.2f\n", gm / xm, gp / xp }'
