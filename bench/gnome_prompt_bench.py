#!/usr/bin/python3
"""Time from Insert typed through mutter's RemoteDesktop interface, while
another program (an X11 window) has the focus, to the running tool's Add
prompt shown by GNOME's shell (listed by org.gnome.Shell.Introspect), on the
stack of scripts/gnome-stack.sh. Run it through bench/gnome_bench.sh.

  gnome_prompt_bench.py QUILLET_BINARY DESKTOP_ENTRY [presses] [wayland|x11]

The desktop entry is installed as the package installs it, GNOME's dialog is
accepted once, then each press is timed from just before the key goes out to
the first listing of the prompt (polled as fast as the shell answers); the
prompt is then closed as a person would (Escape, then Enter on the message
that follows) before the next press.
"""
import math
import os
import shutil
import statistics
import subprocess
import sys
import time

import gnome_session as gs

ADD_KEY = "请输入Dictionary类型的键"
NOTICE = "提示"
MAIN_TITLE = "Morvane"


def percentile(values, fraction):
    """Nearest rank."""
    ordered = sorted(values)
    return ordered[max(0, math.ceil(fraction * len(ordered)) - 1)]


def main():
    program, entry = sys.argv[1], sys.argv[2]
    presses = int(sys.argv[3]) if len(sys.argv) > 3 else 100
    kind = sys.argv[4] if len(sys.argv) > 4 else "wayland"
    if presses < 100:
        sys.exit("at least 100 presses")
    launcher = os.path.join(os.environ["GNOME_BIN"], "quillet")
    with open(launcher, "w") as f:
        f.write(f"#!/bin/sh\nexec {program} \"$@\"\n")
    os.chmod(launcher, 0o755)
    shutil.copy(entry, os.path.join(os.environ["GNOME_DATA"], "applications"))

    user = gs.GnomeUser()
    watch = gs.BusWatch(os.environ["GNOME_BUS"])
    tool = subprocess.Popen([program], env=gs.client_environment(kind),
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    other = None
    try:
        # GNOME asks once: accept until the shell grabs the keys.
        deadline = time.monotonic() + 30
        while not watch.seen(0, gs.member_is("GrabAccelerators")):
            if time.monotonic() > deadline:
                sys.exit("the shell grabbed no keys")
            user.key("Alt", "a")
            watch.wait_for(gs.member_is("GrabAccelerators"), 1, 0)
        other = subprocess.Popen(["xmessage", "-title", "Other", "another program"],
                                 env=gs.x11_environment(), stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL)
        if not user.wait_focus("Other", 15, x11=True):
            sys.exit("the other program did not get the focus")
        latencies = []
        for i in range(presses):
            start = time.monotonic()
            user.key("Insert")
            if not user.wait(lambda: ADD_KEY in user.titles(), 10, interval=0):
                sys.exit(f"press {i + 1}: no Add prompt")
            latencies.append((time.monotonic() - start) * 1000)
            if not user.wait_focus(ADD_KEY, 10, x11=kind == "x11"):
                sys.exit(f"press {i + 1}: the prompt has no focus")
            user.key("Escape")
            if not user.wait_focus(NOTICE, 10, x11=kind == "x11"):
                sys.exit(f"press {i + 1}: no message")
            user.key("Return")
            if not user.wait_focus("Other", 10, x11=True):
                sys.exit(f"press {i + 1}: the focus did not come back")
        median = statistics.median(latencies)
        print(f"Insert typed (RemoteDesktop) -> Add prompt listed by the shell, {presses} presses "
              f"(GNOME 48 headless, the tool as a {kind} client)")
        print(f"  median {median:.2f} ms   p99 {percentile(latencies, 0.99):.2f} ms   "
              f"min {min(latencies):.2f} ms   max {max(latencies):.2f} ms")
        print(f"GNOME_MEDIAN_MS={median:.3f}")
        print(f"GNOME_P99_MS={percentile(latencies, 0.99):.3f}")
    finally:
        if other:
            other.terminate()
            other.wait(10)
        tool.terminate()
        tool.wait(10)
        watch.close()
        user.close()


if __name__ == "__main__":
    main()
