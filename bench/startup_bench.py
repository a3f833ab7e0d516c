#!/usr/bin/env python3
"""Start-up time and peak memory of the program against its floor.

Usage: python3 bench/startup_bench.py [BUILD_DIR] [RUNS]   (defaults: build, 15)

The floor is plain_form: the tool's main window as plain Qt code, the same
widgets, texts, font and icon, without the form file, the hot keys or any
handler. A bare QWidget runs beside them as information. All are started in
turn, RUNS times each, by startup_watch, which measures the time from starting
the process to its first window being mapped on the X server, and the peak
resident memory. Uses $DISPLAY when set, otherwise a private Xvfb. The figure
is the ratio of the medians, tool / floor; the target is at most 1.05.
"""
import os
import shutil
import sys
import tempfile

from startup_runs import print_table, print_verdicts, run_alternately, start_xvfb

TARGET = 1.05


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 15
    watch = os.path.join(build, "bench", "startup_watch")
    programs = {"bare QWidget": os.path.join(build, "bench", "bare_window"),
                "plain form": os.path.join(build, "bench", "plain_form"),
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
        # The tool leaves its one-copy lock there (and, when it is stopped
        # rather than closed, its socket).
        shutil.rmtree(runtime, ignore_errors=True)
    print(f"{runs} runs each, in turn, on DISPLAY={os.environ['DISPLAY']}")
    medians = print_table(results)
    print_verdicts(medians, "quillet", "plain form", "bare QWidget", TARGET)


if __name__ == "__main__":
    main()
