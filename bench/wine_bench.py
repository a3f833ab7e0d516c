#!/usr/bin/env python3
"""quillet.exe under Wine against its floors, built with the same Qt for
Windows: start-up against the same widget set in plain code (a bare Qt window
beside them as information), and the time from a hot key press to the Add
prompt against a program with the same widget set that holds the key for a
message-only window and shows a prompt (and, after a cancel, the tool's
message), nothing more.

Usage: python3 bench/wine_bench.py [BUILD] [WIN_BUILD] [RUNS] [PRESSES]
       (defaults: build, build-win, 15, 100)

BUILD is the normal build (its bench/startup_watch and bench/prompt_latency_bench
measure on the X server); WIN_BUILD is the Windows build of scripts/wine-track.sh,
which this script reconfigures with the benchmarks on and in which it builds
quillet.exe and the floors (bench/windows). Runs on $DISPLAY or a private Xvfb, in a fresh
Wine prefix with one wineserver kept alive (as the Wine track does), with Wine's
Notepad open: it is the other program that has the focus when Insert is pressed.

Every program is measured as it ships: a stripped copy (the installer strips
what it installs; the debugging information of a RelWithDebInfo build, several
megabytes more for the tool than for a floor, is read into memory at load under
Wine and would be counted as the tool's).

Start-up: the programs in turn, RUNS times each, from starting `wine X.exe`
to its first window mapped on the X server (Wine's process start included in
all), and peak resident memory; target: at most 1.05 times the plain form.
Hot key: Insert pressed with XTest while Notepad has the focus, to the Add
prompt mapped, for the tool and the floor in turns; target: a median at most
1.2 times the floor's. Then, as information, the same with 300 ms before each
press, each program at rest.
Generate: bench/generate_bench.cpp built for Windows (generate_bench.exe), the
click on Generate to the line shown and the window responsive against
BuildLiteral plus the text set into a bare QPlainTextEdit; target: at most 1.2
times the floor at every size measured.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

from startup_runs import print_table, print_verdicts, run_alternately, start_xvfb


def wait_for_window(title, seconds=60):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        done = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{title}$"],
                              capture_output=True, text=True, check=False)
        if done.stdout.split():
            return
        time.sleep(0.1)
    raise SystemExit(f"no window {title!r} within {seconds} s")


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    win_build = sys.argv[2] if len(sys.argv) > 2 else "build-win"
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 15
    presses = int(sys.argv[4]) if len(sys.argv) > 4 else 100

    subprocess.run(["cmake", "-DQUILLET_BUILD_BENCH=ON", win_build], check=True,
                   stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", win_build, "-t", "quillet", "bare_window", "plain_form",
                    "prompt_floor", "generate_bench"], check=True)
    watch = os.path.join(build, "bench", "startup_watch")
    latency = os.path.join(build, "bench", "prompt_latency_bench")
    for tool in (watch, latency):
        if not os.access(tool, os.X_OK):
            raise SystemExit(f"{tool} is missing: build {build} first")
    floors = os.path.join(win_build, "bench", "windows")
    shipped = tempfile.mkdtemp(prefix="quillet-wine-bench-exe.")

    def as_shipped(path):
        copy = os.path.join(shipped, os.path.basename(path))
        subprocess.run(["x86_64-w64-mingw32-strip", "-o", copy, path], check=True)
        return copy

    programs = {"bare QWidget": as_shipped(os.path.join(floors, "bare_window.exe")),
                "plain form": as_shipped(os.path.join(floors, "plain_form.exe")),
                "quillet.exe": as_shipped(os.path.join(win_build, "app", "quillet.exe"))}
    prompt_floor = as_shipped(os.path.join(floors, "prompt_floor.exe"))
    wine = shutil.which("wine")

    xvfb = None if os.environ.get("DISPLAY") else start_xvfb()
    runtime = tempfile.mkdtemp()
    os.chmod(runtime, 0o700)
    os.environ["XDG_RUNTIME_DIR"] = runtime
    prefix = tempfile.mkdtemp(prefix="quillet-wine-bench.")
    os.environ.update(WINEPREFIX=prefix, WINEDEBUG="-all", WINEARCH="win64",
                      WINEDLLOVERRIDES="mscoree,mshtml=")
    notepad = None
    try:
        subprocess.run(["wineserver", "-p"], check=True)
        # Output to /dev/null, not to pipes: the processes wineboot starts
        # (the desktop, services) inherit them and would keep them open.
        quiet = {"stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL}
        subprocess.run([wine, "wineboot", "-i"], check=True, timeout=180, **quiet)
        subprocess.run([wine, "reg", "add", r"HKCU\Software\Wine\X11 Driver", "/v", "Managed",
                        "/d", "N", "/f"], check=True, timeout=60, **quiet)
        notepad = subprocess.Popen([wine, "notepad"], stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        wait_for_window("Untitled - Notepad")

        results = run_alternately(watch, programs, runs, pause=0.2, launcher=[wine])

        print(f"Start-up under Wine: {runs} runs each, in turn, "
              f"on DISPLAY={os.environ['DISPLAY']}")
        medians = print_table(results)
        print_verdicts(medians, "quillet.exe", "plain form", "bare QWidget", 1.05)
        sys.stdout.flush()

        subprocess.run([latency, "--launcher", wine, "--other", "Untitled - Notepad",
                        "--floor", prompt_floor,
                        programs["quillet.exe"], str(presses)], check=True)
        sys.stdout.flush()
        # What a miss is made of: the same with each program at rest before a
        # press (the tool's message after the cancelled prompt torn down).
        subprocess.run([latency, "--launcher", wine, "--other", "Untitled - Notepad",
                        "--pause", "300", "--floor", prompt_floor,
                        programs["quillet.exe"], "50"], check=True)
        sys.stdout.flush()

        print("Under Wine:", flush=True)
        subprocess.run([wine, os.path.join(floors, "generate_bench.exe")], check=True,
                       stdin=subprocess.DEVNULL, timeout=1800)
    finally:
        if notepad is not None:
            notepad.kill()
        subprocess.run(["wineserver", "-k"], check=False)
        shutil.rmtree(prefix, ignore_errors=True)
        shutil.rmtree(shipped, ignore_errors=True)
        shutil.rmtree(runtime, ignore_errors=True)
        if xvfb:
            xvfb.terminate()


if __name__ == "__main__":
    main()
