#!/usr/bin/env python3
"""Start-up time and peak memory of the program against a bare Qt 6 window.

Usage: python3 bench/startup_bench.py [BUILD_DIR] [RUNS]   (defaults: build, 15)

Both programs are started alternately, RUNS times each, by startup_watch, which
measures the time from starting the process to its first window being mapped on
the X server, and the peak resident memory. Uses $DISPLAY when set, otherwise a
private Xvfb. Prints the medians and the ratios the targets are stated in:
start-up at most 1.2 times the bare window's, memory at most 5 MB more.
"""
import os
import sys
import tempfile

from startup_runs import print_table, run_alternately, start_xvfb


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
        results = run_alternately(watch, programs, runs, pause=0.05)
    finally:
        if xvfb:
            xvfb.terminate()
    print(f"{runs} runs each, alternately, on DISPLAY={os.environ['DISPLAY']}")
    medians = print_table(results)
    bare, tool = medians["bare Qt window"], medians["quillet"]
    ratio, extra = tool[0] / bare[0], tool[1] - bare[1]
    print(f"start-up ratio {ratio:.2f} (target <= 1.20): {'met' if ratio <= 1.2 else 'NOT met'}")
    print(f"extra memory {extra:.1f} MB (target <= 5.0): {'met' if extra <= 5.0 else 'NOT met'}")


if __name__ == "__main__":
    main()
