#!/usr/bin/env python3
"""Start-up time and peak memory of the program against a bare Qt 6 window.

Usage: python3 bench/startup_bench.py [BUILD_DIR] [RUNS]   (defaults: build, 15)

Both programs are started alternately, RUNS times each, by startup_watch, which
measures the time from starting the process to its first window being mapped on
the X server, and the peak resident memory. Uses $DISPLAY when set, otherwise a
private Xvfb. Prints the medians and the ratios the targets are stated in:
start-up at most 1.2 times the bare window's, memory at most 5 MB more.
"""
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

SETTLE_MS = 300


def start_xvfb():
    read_fd, write_fd = os.pipe()
    xvfb = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1280x1024x24",
         "-nolisten", "tcp", "-noreset"],
        pass_fds=(write_fd,), stderr=subprocess.DEVNULL)
    os.close(write_fd)
    with os.fdopen(read_fd) as pipe:
        display = pipe.readline().strip()
    os.environ["DISPLAY"] = ":" + display
    return xvfb


def measure(watch, program):
    out = subprocess.run([watch, str(SETTLE_MS), program], check=True,
                         capture_output=True, text=True).stdout
    return json.loads(out)


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 15
    watch = os.path.join(build, "bench", "startup_watch")
    programs = {"bare Qt window": os.path.join(build, "bench", "bare_window"),
                "quillet": os.path.join(build, "app", "quillet")}
    xvfb = None if os.environ.get("DISPLAY") else start_xvfb()
    runtime = tempfile.mkdtemp()
    os.chmod(runtime, 0o700)
    os.environ["XDG_RUNTIME_DIR"] = runtime
    try:
        for program in programs.values():  # warm the file cache once
            measure(watch, program)
        results = {name: [] for name in programs}
        for _ in range(runs):
            for name, program in programs.items():
                results[name].append(measure(watch, program))
                time.sleep(0.05)
    finally:
        if xvfb:
            xvfb.terminate()
    medians = {}
    print(f"{runs} runs each, alternately, on DISPLAY={os.environ['DISPLAY']}")
    print(f"{'program':<16}{'shown ms (median)':>20}{'min':>8}{'max':>8}{'peak RSS MB':>14}")
    for name, samples in results.items():
        shown = [s["shown_ms"] for s in samples]
        rss = [s["peak_rss_kb"] / 1024 for s in samples]
        medians[name] = (statistics.median(shown), statistics.median(rss))
        print(f"{name:<16}{medians[name][0]:>20.1f}{min(shown):>8.1f}{max(shown):>8.1f}"
              f"{medians[name][1]:>14.1f}")
    bare, tool = medians["bare Qt window"], medians["quillet"]
    ratio, extra = tool[0] / bare[0], tool[1] - bare[1]
    print(f"start-up ratio {ratio:.2f} (target <= 1.20): {'met' if ratio <= 1.2 else 'NOT met'}")
    print(f"extra memory {extra:.1f} MB (target <= 5.0): {'met' if extra <= 5.0 else 'NOT met'}")


if __name__ == "__main__":
    main()
