#!/usr/bin/env python3
"""quillet.exe under Wine, used as a Windows user uses it.

The program runs as its own Windows process; Wine's Notepad is the other
program that has the focus when the hot keys are pressed; hot_key_probe.exe
processes hold keys the way other Windows programs do. Keys and clicks come
from xdotool, the generated line is read back the way a user takes it: select
all in the output area, copy, and paste elsewhere (here: the X clipboard, read
with xclip, which Wine's clipboard reaches).

Needs DISPLAY and WINEPREFIX (the Wine track of test.sh sets both, with Wine's
X11 driver unmanaged: there is no window manager). Every wait is bounded.
"""
import argparse
import os
import queue
import re
import subprocess
import sys
import threading
import time
import unittest

ARGS = None

VK_F2, VK_INSERT, VK_DELETE = 0x71, 0x2D, 0x2E
ERROR_HOTKEY_ALREADY_REGISTERED = 1409

MAIN_TITLE = "Morvane"
ADD_KEY = "请输入Dictionary类型的键"
ADD_VALUE = "请输入Dictionary类型的值"
MODIFY_KEY = "请输入需要修改的Dictionary的键"
MODIFY_VALUE = "请输入需要修改的Dictionary的值"
NOTICE = "提示"

WAIT_SECONDS = 20      # a window that should appear, a process that should end
SILENCE_SECONDS = 1.0  # a window that should not appear

# Places in the main window's client area, from ui/Unit1.ui.
FORM_SIZE = (565, 229)
GENERATE = (58, 215)         # Button1 "生 成"
OUTPUT = (415, 88)           # Memo1
LIST_EMPTY_AREA = (130, 150)  # ListView1 below its rows
FIRST_ROW = (60, 47)          # ListView1 starts at 17, its header is about 20 high


def run(*command, timeout=WAIT_SECONDS, check=True):
    done = subprocess.run(command, capture_output=True, text=True, timeout=timeout, check=False)
    if check and done.returncode != 0:
        raise AssertionError(f"{' '.join(command)} failed ({done.returncode}): {done.stderr.strip()}")
    return done


def xdotool(*args, timeout=WAIT_SECONDS):
    return run(ARGS.xdotool, *args, timeout=timeout).stdout


def visible(title):
    """The visible windows titled exactly `title`."""
    done = run(ARGS.xdotool, "search", "--onlyvisible", "--name", f"^{re.escape(title)}$",
               check=False)
    return done.stdout.split()


def wait_for(title, seconds=WAIT_SECONDS):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        found = visible(title)
        if found:
            return found[-1]
        time.sleep(0.05)
    raise AssertionError(f"no window titled {title!r} within {seconds} s; visible: {titles()}")


def wait_gone(window, seconds=WAIT_SECONDS):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if run(ARGS.xdotool, "getwindowname", window, check=False).returncode != 0:
            return
        if window not in run(ARGS.xdotool, "search", "--onlyvisible", "--name", ".",
                             check=False).stdout.split():
            return
        time.sleep(0.05)
    raise AssertionError(f"window {window} still open after {seconds} s")


def titles():
    names = []
    for window in run(ARGS.xdotool, "search", "--onlyvisible", "--name", ".",
                      check=False).stdout.split():
        done = run(ARGS.xdotool, "getwindowname", window, check=False)
        names.append(done.stdout.strip())
    return names


def focus(window):
    xdotool("windowfocus", "--sync", window)
    time.sleep(0.1)  # let Wine take in the focus change before keys arrive


def client_origin(window):
    """Where the client area starts in the X window: Wine draws the frame and
    caption of an unmanaged window inside it."""
    shell = xdotool("getwindowgeometry", "--shell", window)
    geometry = dict(line.split("=", 1) for line in shell.split())
    border = (int(geometry["WIDTH"]) - FORM_SIZE[0]) // 2
    caption = int(geometry["HEIGHT"]) - FORM_SIZE[1] - border
    return border, caption


def click(window, point, repeat=1):
    """Clicks a point of the window's client area. The window is raised first,
    as a user brings a covered window forward (there is no window manager to
    do it, and Notepad, started later, lies on top)."""
    left, top = client_origin(window)
    xdotool("windowraise", window)
    xdotool("mousemove", "--window", window, str(left + point[0]), str(top + point[1]),
            "click", "--repeat", str(repeat), "--delay", "60", "1")


def answer(title, text):
    """Types `text` into the prompt titled `title` and confirms it with Enter."""
    prompt = wait_for(title)
    focus(prompt)
    xdotool("key", "ctrl+a")
    xdotool("type", "--delay", "20", text)
    xdotool("key", "Return")
    wait_gone(prompt)


def line(text):
    """What a copy of the whole output area gives: the generated line and the
    line break that ends it (CR LF in Windows, LF once on the X clipboard)."""
    return text + "\n"


def copied_output(window, expected):
    """Generate, then select all in the output area and copy: the X clipboard
    then holds the line (read until it is `expected`, or for a few seconds)."""
    click(window, GENERATE)
    click(window, OUTPUT)
    xdotool("key", "ctrl+a", "ctrl+c")
    deadline = time.monotonic() + 5
    text = None
    while time.monotonic() < deadline:
        done = run(ARGS.xclip, "-o", "-selection", "clipboard", check=False, timeout=5)
        text = done.stdout.replace("\r\n", "\n") if done.returncode == 0 else None
        if text == expected:
            break
        time.sleep(0.1)
    return text


class Probe:
    """A hotkey_probe.exe process: another Windows program that holds keys."""

    def __init__(self):
        self.proc = subprocess.Popen([ARGS.emulator, ARGS.probe], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                     text=True, bufsize=1)
        self._lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            self._lines.put(line.rstrip("\r\n"))
        self._lines.put(None)

    def send(self, command):
        self.proc.stdin.write(command + "\n")
        self.proc.stdin.flush()

    def reply(self):
        try:
            line = self._lines.get(timeout=WAIT_SECONDS)
        except queue.Empty:
            raise AssertionError("the probe gave no answer") from None
        if line is None:
            raise AssertionError(f"the probe ended ({self.proc.wait()})")
        return line

    def ask(self, command):
        self.send(command)
        return self.reply()

    def close(self):
        if self.proc.poll() is None:
            try:
                self.send("quit")
                self.proc.wait(timeout=WAIT_SECONDS)
            except (OSError, subprocess.TimeoutExpired):
                self.proc.kill()
                self.proc.wait()
        self.proc.stdin.close()
        self.proc.stdout.close()


class ProgramCase(unittest.TestCase):
    def start_program(self):
        """Starts quillet.exe as Explorer would and returns its main window."""
        self.assertEqual(visible(MAIN_TITLE), [], "a main window is open already")
        program = subprocess.Popen([ARGS.emulator, ARGS.program], stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.addCleanup(self._end, program)
        self.program = program
        return wait_for(MAIN_TITLE)

    def _end(self, program):
        if program.poll() is None:
            program.kill()
            program.wait()
            # The Windows process outlives its Unix launcher; end it by name in
            # this test's own prefix.
            run(ARGS.emulator, "taskkill", "/f", "/im", os.path.basename(ARGS.program),
                check=False)
        program.stderr.close()

    def close_program(self, window):
        """Closes the window with Alt+F4; the program must end with exit code 0."""
        focus(window)
        xdotool("key", "alt+F4")
        try:
            code = self.program.wait(timeout=WAIT_SECONDS)
        except subprocess.TimeoutExpired:
            self.fail("the program did not end when its window was closed")
        self.assertEqual(code, 0, self.program.stderr.read().decode(errors="replace"))

    def notepad(self):
        """Wine's Notepad, the program that has the focus while keys are pressed."""
        notepad = subprocess.Popen([ARGS.emulator, "notepad"], stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        def end():
            if notepad.poll() is None:
                run(ARGS.emulator, "taskkill", "/f", "/im", "notepad.exe", check=False)
                notepad.wait(timeout=WAIT_SECONDS)
        self.addCleanup(end)
        return wait_for("Untitled - Notepad")

    def probe(self):
        probe = Probe()
        self.addCleanup(probe.close)
        self.assertEqual(probe.ask("allocate"), "ok")
        return probe

    def press_in(self, window, key):
        focus(window)
        xdotool("key", key)

    def assertNoWindow(self, title):
        time.sleep(SILENCE_SECONDS)
        self.assertEqual(visible(title), [], f"{title!r} opened; visible: {titles()}")


class ProgramUnderWine(ProgramCase):
    def test_rows_entered_with_the_hot_keys_from_another_program(self):
        main = self.start_program()
        notepad = self.notepad()

        # Insert in Notepad opens Add: the key, then the value.
        self.press_in(notepad, "Insert")
        answer(ADD_KEY, "a")
        answer(ADD_VALUE, "1")
        self.assertEqual(copied_output(main, line('zov={"a":"1"}')), line('zov={"a":"1"}'))

        # F2 in Notepad modifies the selected row.
        self.select_first_row(main)
        self.press_in(notepad, "F2")
        answer(MODIFY_KEY, "b")
        answer(MODIFY_VALUE, "2")
        self.assertEqual(copied_output(main, line('zov={"b":"2"}')), line('zov={"b":"2"}'))

        # A second row, then Delete in Notepad removes the selected first one.
        self.press_in(notepad, "Insert")
        answer(ADD_KEY, "c")
        answer(ADD_VALUE, "3")
        self.select_first_row(main)
        self.press_in(notepad, "Delete")
        self.assertEqual(copied_output(main, line('zov={"c":"3"}')), line('zov={"c":"3"}'))
        self.assertNoWindow(NOTICE)
        self.close_program(main)

    def select_first_row(self, main):
        """Clicks the list's first row, just under the list's header."""
        click(main, FIRST_ROW)


class KeysHeldElsewhere(ProgramCase):
    def test_a_held_key_is_left_to_its_holder_and_the_list_still_adds_rows(self):
        holder = self.probe()
        self.assertEqual(holder.ask(f"register 7 0 {VK_INSERT}"), "granted")
        main = self.start_program()
        # Starting without Insert is silent: no message.
        self.assertNoWindow(NOTICE)
        self.assertEqual(len(visible(MAIN_TITLE)), 1, titles())
        # The program holds the other two keys.
        other = self.probe()
        for key in (VK_F2, VK_DELETE):
            self.assertEqual(other.ask(f"register 1 0 {key}"),
                             f"refused {ERROR_HOTKEY_ALREADY_REGISTERED}")

        # Insert pressed in Notepad goes to its holder, not to the program.
        notepad = self.notepad()
        focus(notepad)
        holder.send("wait 5000")
        xdotool("key", "Insert")
        self.assertEqual(holder.reply(), f"hotkey 7 0 {VK_INSERT}")
        self.assertNoWindow(ADD_KEY)

        # Double-clicking the list adds a row all the same.
        click(main, LIST_EMPTY_AREA, repeat=2)
        answer(ADD_KEY, "a")
        answer(ADD_VALUE, "1")
        self.assertEqual(copied_output(main, line('zov={"a":"1"}')), line('zov={"a":"1"}'))
        self.close_program(main)

    def test_closing_the_window_ends_the_program_and_frees_its_keys(self):
        main = self.start_program()
        other = self.probe()
        self.assertEqual(other.ask(f"register 1 0 {VK_INSERT}"),
                         f"refused {ERROR_HOTKEY_ALREADY_REGISTERED}")
        self.close_program(main)
        for ident, key in enumerate((VK_F2, VK_INSERT, VK_DELETE)):
            self.assertEqual(other.ask(f"register {ident + 2} 0 {key}"), "granted")


def main():
    global ARGS
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--emulator", required=True)
    parser.add_argument("--program", required=True)
    parser.add_argument("--probe", required=True)
    parser.add_argument("--xdotool", required=True)
    parser.add_argument("--xclip", required=True)
    ARGS, rest = parser.parse_known_args()
    for name in ("DISPLAY", "WINEPREFIX"):
        if not os.environ.get(name):
            sys.exit(f"{name} is not set (the Wine track of test.sh sets it)")
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
