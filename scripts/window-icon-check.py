#!/usr/bin/env python3
"""Compares each image of an X window's _NET_WM_ICON with the installed PNG of
the same size, pixel by pixel (the package check, scripts/package-check.sh).

    window-icon-check.py WINDOW THEME_DIR ICON_NAME SIZE...

Prints the largest channel difference per size and what differs; exits 1 when
a size is missing or differs.
"""
# _NET_WM_ICON is ARGB, as Qt gave it to the X server.
import subprocess, sys
window, theme, name = sys.argv[1:4]
sizes = [int(size) for size in sys.argv[4:]]
out = subprocess.run(["xprop", "-id", window, "-notype", "-f", "_NET_WM_ICON", "32c",
                      "_NET_WM_ICON"], check=True, capture_output=True, text=True).stdout
values = [int(x) for x in out.split("=", 1)[1].replace(",", " ").split()]
images, i = {}, 0
while i + 2 <= len(values):
    w, h = values[i], values[i + 1]
    images[(w, h)] = values[i + 2:i + 2 + w * h]
    i += 2 + w * h
problems = []
for size in sizes:
    if (size, size) not in images:
        problems.append(f"no {size}x{size} image in _NET_WM_ICON")
        continue
    png = f"{theme}/{size}x{size}/apps/{name}.png"
    rgba = subprocess.run(["convert", png, "-depth", "8", "RGBA:-"], check=True,
                          capture_output=True).stdout
    worst = 0
    for n, argb in enumerate(images[(size, size)]):
        expected = rgba[4 * n:4 * n + 4]
        shown = ((argb >> 16) & 255, (argb >> 8) & 255, argb & 255, (argb >> 24) & 255)
        # The colour of a (nearly) transparent pixel does not show.
        channels = range(4) if expected[3] > 8 else (3,)
        worst = max(worst, max(abs(shown[c] - expected[c]) for c in channels))
    print(f"{size}x{size}: largest channel difference {worst}")
    if worst > 3:
        problems.append(f"the {size}x{size} window icon differs from {png}")
print("\n".join(problems))
sys.exit(1 if problems else 0)
