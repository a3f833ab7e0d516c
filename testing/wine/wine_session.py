"""What the host-side Wine tests share: commands with bounded waits, X windows
found and focused with xdotool, Windows processes ended in the test's own
prefix, and hotkey_probe.exe processes driven line by line.

The tests find this module through PYTHONPATH, which their CMake files set.
"""
import itertools
import os
import queue
import re
import subprocess
import sys
import threading
import time


def require_wine_environment():
    """Ends the test run when DISPLAY or WINEPREFIX is not set."""
    for name in ("DISPLAY", "WINEPREFIX"):
        if not os.environ.get(name):
            sys.exit(f"{name} is not set (the Wine track of test.sh sets it)")


class WineSession:
    """The emulator and xdotool a test uses, and how long it waits for a
    window to appear or go and for a command to end."""

    def __init__(self, emulator, xdotool, wait_seconds):
        self.emulator = emulator
        self.xdotool_path = xdotool
        self.wait_seconds = wait_seconds

    def run(self, *command, timeout=None, check=True):
        """Runs `command` with its output captured as text; with `check`, a
        failure is an AssertionError that quotes its standard error."""
        done = subprocess.run(command, capture_output=True, text=True, errors="replace",
                              timeout=timeout or self.wait_seconds, check=False)
        if check and done.returncode != 0:
            raise AssertionError(f"{' '.join(command)} failed ({done.returncode}): "
                                 f"{done.stderr.strip()}")
        return done

    def wine(self, *command, **options):
        return self.run(self.emulator, *command, **options)

    def xdotool(self, *args, timeout=None):
        return self.run(self.xdotool_path, *args, timeout=timeout).stdout

    def visible(self, title):
        """The visible windows titled exactly `title`."""
        done = self.run(self.xdotool_path, "search", "--onlyvisible", "--name",
                        f"^{re.escape(title)}$", check=False)
        return done.stdout.split()

    def titles(self):
        """The titles of all visible windows, for failure messages."""
        names = []
        for window in self.run(self.xdotool_path, "search", "--onlyvisible", "--name", ".",
                               check=False).stdout.split():
            done = self.run(self.xdotool_path, "getwindowname", window, check=False)
            names.append(done.stdout.strip())
        return names

    def wait_for(self, title, seconds=None):
        """The last visible window titled `title`, once there is one."""
        seconds = seconds or self.wait_seconds
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            found = self.visible(title)
            if found:
                return found[-1]
            time.sleep(0.05)
        raise AssertionError(f"no window titled {title!r} within {seconds} s; "
                             f"visible: {self.titles()}")

    def wait_gone(self, window, seconds=None):
        """Waits until `window` is destroyed or no longer visible."""
        seconds = seconds or self.wait_seconds
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if self.run(self.xdotool_path, "getwindowname", window, check=False).returncode != 0:
                return
            if window not in self.run(self.xdotool_path, "search", "--onlyvisible", "--name",
                                      ".", check=False).stdout.split():
                return
            time.sleep(0.05)
        raise AssertionError(f"window {window} still open after {seconds} s")

    def focus(self, window):
        """Gives `window` the X keyboard focus: for a window Wine has just
        shown (and so activated), such as a prompt, whose keys must reach it.
        To switch to another program, use activate()."""
        self.xdotool("windowfocus", "--sync", window)
        # Let Wine take in the focus change before keys arrive. Where Wine shows
        # it, the wait is on what it shows (Probe.focus_window, a probe's own
        # window); another program's windows show nothing to wait on: after
        # xdotool moves the X focus to Notepad from one of the tool's windows,
        # the foreground window a probe reads stays untitled for the whole 20 s,
        # though keys sent after this pause reach Notepad.
        time.sleep(0.1)

    def under_pointer(self):
        """The window under the pointer."""
        shell = self.xdotool("getmouselocation", "--shell")
        return dict(line.split("=", 1) for line in shell.split()).get("WINDOW")

    def point_at(self, window, at=None):
        """Raises `window` and moves the pointer to `at` (x, y in the window;
        its middle when None) until `window` is the one under the pointer, as
        a user brings a covered window forward before clicking it. There is no
        window manager to raise it, and Wine restacks its own windows when one
        of them is activated, which can undo a raise made just before."""
        if at is None:
            shell = self.xdotool("getwindowgeometry", "--shell", window)
            geometry = dict(line.split("=", 1) for line in shell.split())
            at = (int(geometry["WIDTH"]) // 2, int(geometry["HEIGHT"]) // 2)
        x, y = str(at[0]), str(at[1])
        deadline = time.monotonic() + self.wait_seconds
        while True:
            self.xdotool("windowraise", window)
            self.xdotool("mousemove", "--sync", "--window", window, x, y)
            if self.under_pointer() == str(window):
                return
            if time.monotonic() > deadline:
                raise AssertionError(f"window {window} stays covered at {at}; "
                                     f"visible: {self.titles()}")
            time.sleep(0.05)

    def activate(self, window):
        """Makes `window` the foreground window the way a user does: a click in
        its middle (it is raised first, as a covered window is brought forward).
        Moving the X focus is not enough without a window manager: Wine's
        windows are then its own, and Wine's foreground window, which a Windows
        program asks (GetForegroundWindow), follows clicks and Wine's own
        activations, not the X focus another client sets; a program brought to
        the front stays the foreground window after xdotool focuses Notepad.
        The X focus is first moved to the root window: Wine gives it to
        `window` once the click has activated it, and that is waited for. A
        click on the window Wine holds active already moves no X focus: after
        a second's grace it is given the X focus here, and the two agree."""
        root = self.xdotool("search", "--maxdepth", "0", "--name", "").split()[0]
        self.xdotool("windowfocus", "--sync", root)
        self.point_at(window)
        self.xdotool("click", "1")
        grace = time.monotonic() + 1
        while self.xdotool("getwindowfocus", "-f").strip() != str(window):
            if time.monotonic() > grace:
                self.xdotool("windowfocus", "--sync", window)
                return
            time.sleep(0.02)

    def start(self, *command):
        """Starts a Windows program, its output detached."""
        return subprocess.Popen([self.emulator, *command], stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def end(self, process, image):
        """Ends a started Windows program that is still running. The Windows
        process outlives its Unix launcher: it is ended by its image name
        (`quillet.exe`) in this test's own prefix."""
        if process.poll() is None:
            process.kill()
            process.wait()
            self.wine("taskkill", "/f", "/im", image, check=False)


class Probe:
    """A hotkey_probe.exe process: a Windows program that holds keys and
    answers one line per command on its standard input."""

    _titles = itertools.count()

    def __init__(self, session, program, stderr=None):
        self.session = session
        self.proc = subprocess.Popen([session.emulator, program], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=stderr, text=True,
                                     encoding="utf-8", bufsize=1)
        self._lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            self._lines.put(line.rstrip("\r\n"))
        self._lines.put(None)

    def send(self, command):
        self.proc.stdin.write(command + "\n")
        self.proc.stdin.flush()

    def reply(self, timeout=None):
        timeout = timeout or self.session.wait_seconds
        try:
            line = self._lines.get(timeout=timeout)
        except queue.Empty:
            raise AssertionError(f"the probe gave no answer within {timeout} s") from None
        if line is None:
            raise AssertionError(f"the probe ended (exit code {self.proc.wait()})")
        return line

    def ask(self, command):
        self.send(command)
        return self.reply()

    def focus_window(self):
        """Opens a window of this probe and gives it the X keyboard focus."""
        title = f"quillet-probe-{os.getpid()}-{next(self._titles)}"
        assert self.ask(f"window {title}") == "ok"
        found = self.session.xdotool("search", "--sync", "--onlyvisible", "--name",
                                     f"^{title}$")
        self.session.xdotool("windowfocus", "--sync", found.split()[-1])
        # Its own loop takes the focus change in; keys sent after it go there.
        self.wait_foreground(title)

    def wait_foreground(self, title):
        """Runs this probe's loop until Wine's foreground window is titled `title`."""
        self.send(f"foreground {int(self.session.wait_seconds * 1000)} {title}")
        answer = self.reply(timeout=self.session.wait_seconds + 10)
        if answer != "ok":
            raise AssertionError(f"{title!r} did not become the foreground window ({answer})")

    def close(self):
        if self.proc.poll() is None:
            try:
                self.send("quit")
                self.proc.wait(timeout=self.session.wait_seconds)
            except (OSError, subprocess.TimeoutExpired):
                self.proc.kill()
                self.proc.wait()
        self.proc.stdin.close()
        self.proc.stdout.close()
