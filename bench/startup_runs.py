"""What the start-up benchmarks share: a private Xvfb, startup_watch's runs of
two programs taken alternately, and the table of their medians."""
import json
import os
import statistics
import subprocess
import time

SETTLE_MS = 300


def start_xvfb():
    """Starts a private Xvfb, sets DISPLAY to it and returns the process."""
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


def measure(watch, command):
    """One start of `command` (a list) under startup_watch: its JSON result."""
    out = subprocess.run([watch, str(SETTLE_MS), *command], check=True,
                         capture_output=True, text=True, timeout=60).stdout
    return json.loads(out)


def run_alternately(watch, programs, runs, pause, launcher=()):
    """Starts each of `programs` (name: path) once to warm the file cache, then
    all of them in turn, `runs` times, `pause` seconds apart; returns name: samples."""
    for program in programs.values():
        measure(watch, [*launcher, program])
    results = {name: [] for name in programs}
    for _ in range(runs):
        for name, program in programs.items():
            results[name].append(measure(watch, [*launcher, program]))
            time.sleep(pause)
    return results


def print_table(results):
    """Prints each program's median, least and greatest time to its window and
    median peak memory; returns name: (median ms, median MB)."""
    print(f"{'program':<16}{'shown ms (median)':>20}{'min':>8}{'max':>8}{'peak RSS MB':>14}")
    medians = {}
    for name, samples in results.items():
        shown = [s["shown_ms"] for s in samples]
        rss = [s["peak_rss_kb"] / 1024 for s in samples]
        medians[name] = (statistics.median(shown), statistics.median(rss))
        print(f"{name:<16}{medians[name][0]:>20.1f}{min(shown):>8.1f}{max(shown):>8.1f}"
              f"{medians[name][1]:>14.1f}")
    return medians


def print_verdicts(medians, tool, floor, bare, target):
    """Prints the ratios of `tool` to `floor`, start-up time and peak memory,
    each against `target`, and, as information, the ratios to `bare`."""
    for what, index in (("start-up", 0), ("peak memory", 1)):
        ratio = medians[tool][index] / medians[floor][index]
        # Three decimals: a ratio just above the target must not read as the target.
        print(f"{what} ratio {tool}/{floor} {ratio:.3f} (target <= {target:.2f}): "
              f"{'met' if ratio <= target else 'NOT met'}")
    print(f"  information: {tool}/{bare} {medians[tool][0] / medians[bare][0]:.2f}; "
          f"peak memory {medians[tool][1] - medians[floor][1]:+.1f} MB beside {floor}, "
          f"{medians[tool][1] - medians[bare][1]:+.1f} MB beside {bare}")
