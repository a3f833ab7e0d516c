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
import subprocess
import sys
import time
import unittest

from wine_session import Probe, WineSession, require_wine_environment

ARGS = None
WINE = None

VK_F2, VK_INSERT, VK_DELETE = 0x71, 0x2D, 0x2E
ERROR_HOTKEY_ALREADY_REGISTERED = 1409

MAIN_TITLE = "Morvane"
ADD_KEY = "请输入Dictionary类型的键"
ADD_VALUE = "请输入Dictionary类型的值"
MODIFY_KEY = "请输入需要修改的Dictionary的键"
MODIFY_VALUE = "请输入需要修改的Dictionary的值"
NOTICE = "提示"

WAIT_SECONDS = 20  # a window that should appear, a process that should end

# Places in the main window's client area, from ui/Unit1.ui.
FORM_SIZE = (565, 229)
GENERATE = (58, 215)         # Button1 "生 成"
OUTPUT = (415, 88)           # Memo1
LIST_EMPTY_AREA = (130, 150)  # ListView1 below its rows
FIRST_ROW = (60, 47)          # ListView1 starts at 17, its header is about 20 high


def client_origin(window):
    """Where the client area starts in the X window: Wine draws the frame and
    caption of an unmanaged window inside it."""
    shell = WINE.xdotool("getwindowgeometry", "--shell", window)
    geometry = dict(line.split("=", 1) for line in shell.split())
    border = (int(geometry["WIDTH"]) - FORM_SIZE[0]) // 2
    caption = int(geometry["HEIGHT"]) - FORM_SIZE[1] - border
    return border, caption


def click(window, point, repeat=1):
    """Clicks a point of the window's client area, the window raised and under
    the pointer first (WineSession.point_at): Notepad, started later, may lie
    on top of it. True when the window is still the one under the pointer
    after the click, and so the one that took it."""
    left, top = client_origin(window)
    WINE.point_at(window, (left + point[0], top + point[1]))
    WINE.xdotool("click", "--repeat", str(repeat), "--delay", "60", "1")
    return WINE.under_pointer() == str(window)


def press(window, point):
    """Clicks a point until the window took the click, where a second click,
    even one taken as a double-click, does no harm (Generate, the output
    area; not the list, where a double-click adds a row). Wine may restack its
    windows between the raise and the click, when it activates another of
    them (after a prompt has closed), and the click then reaches the window
    that came on top: the earlier line would be copied, as Generate never ran."""
    deadline = time.monotonic() + WAIT_SECONDS
    while not click(window, point):
        if time.monotonic() > deadline:
            raise AssertionError(f"window {window} never took a click at {point}; "
                                 f"visible: {WINE.titles()}")


def answer(title, text):
    """Types `text` into the prompt titled `title` and confirms it with Enter."""
    prompt = WINE.wait_for(title)
    WINE.focus(prompt)
    WINE.xdotool("key", "ctrl+a")
    WINE.xdotool("type", "--delay", "20", text)
    WINE.xdotool("key", "Return")
    WINE.wait_gone(prompt)


def line(text):
    """What a copy of the whole output area gives: the generated line and the
    line break that ends it (CR LF in Windows, LF once on the X clipboard)."""
    return text + "\n"


def copied_output(window, expected):
    """Generate, then select all in the output area and copy: the X clipboard
    then holds the line (read until it is `expected`, or for a few seconds)."""
    press(window, GENERATE)
    press(window, OUTPUT)
    # The click activates the window in Wine's eyes, but moves no X focus
    # when Wine held it active already (a prompt it owned has just closed):
    # the keys go where the X focus is.
    WINE.focus(window)
    WINE.xdotool("key", "ctrl+a", "ctrl+c")
    deadline = time.monotonic() + 5
    text = None
    while time.monotonic() < deadline:
        done = WINE.run(ARGS.xclip, "-o", "-selection", "clipboard", check=False, timeout=5)
        text = done.stdout.replace("\r\n", "\n") if done.returncode == 0 else None
        if text == expected:
            break
        time.sleep(0.1)
    return text


class ProgramCase(unittest.TestCase):
    def start_program(self):
        """Starts quillet.exe as Explorer would and returns its main window."""
        self.assertEqual(WINE.visible(MAIN_TITLE), [], "a main window is open already")
        program = subprocess.Popen([ARGS.emulator, ARGS.program], stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.addCleanup(self._end, program)
        self.program = program
        return WINE.wait_for(MAIN_TITLE)

    def _end(self, program):
        WINE.end(program, os.path.basename(ARGS.program))
        program.stderr.close()

    def close_program(self, window):
        """Closes the window with Alt+F4; the program must end with exit code 0."""
        WINE.focus(window)
        WINE.xdotool("key", "alt+F4")
        try:
            code = self.program.wait(timeout=WAIT_SECONDS)
        except subprocess.TimeoutExpired:
            self.fail("the program did not end when its window was closed")
        self.assertEqual(code, 0, self.program.stderr.read().decode(errors="replace"))

    def notepad(self):
        """Wine's Notepad, the program that has the focus while keys are pressed."""
        self.addCleanup(WINE.end, WINE.start("notepad"), "notepad.exe")
        return WINE.wait_for("Untitled - Notepad")

    def probe(self):
        probe = Probe(WINE, ARGS.probe, stderr=subprocess.DEVNULL)
        self.addCleanup(probe.close)
        self.assertEqual(probe.ask("allocate"), "ok")
        return probe

    def select_first_row(self, main):
        """Clicks the list's first row, just under the list's header."""
        click(main, FIRST_ROW)

    def press_in(self, window, key):
        """Switches to another program's window, as a user does, and presses `key` there."""
        WINE.activate(window)
        WINE.xdotool("key", key)

    def assertNoWindow(self, title, barrier):
        """No window titled `title` is open once `barrier` has run: an action
        the program must handle after whatever could have opened it, and whose
        result it waits for. The program opens its windows in its one thread,
        in the order of what it is asked, so one opened before the barrier's
        result would be on the screen by then."""
        barrier()
        self.assertEqual(WINE.visible(title), [], f"{title!r} opened; visible: {WINE.titles()}")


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
        # Delete shows nothing, and the tool judges a press by who has the
        # focus when it arrives: Notepad keeps the focus until Insert's prompt
        # shows that the Delete before it has arrived too.
        WINE.xdotool("key", "Insert")
        answer(ADD_KEY, "d")
        answer(ADD_VALUE, "4")
        # No message on the way: the barrier is Generate and the copy of its
        # line, which come after every key above.
        expected = line('zov={"c":"3","d":"4"}')
        self.assertNoWindow(NOTICE, lambda: self.assertEqual(copied_output(main, expected),
                                                             expected))
        self.close_program(main)


class KeysHeldElsewhere(ProgramCase):
    def test_a_held_key_is_left_to_its_holder_and_the_list_still_adds_rows(self):
        holder = self.probe()
        self.assertEqual(holder.ask(f"register 7 0 {VK_INSERT}"), "granted")
        main = self.start_program()
        self.assertEqual(len(WINE.visible(MAIN_TITLE)), 1, WINE.titles())
        # The program holds the other two keys.
        other = self.probe()
        for key in (VK_F2, VK_DELETE):
            self.assertEqual(other.ask(f"register 1 0 {key}"),
                             f"refused {ERROR_HOTKEY_ALREADY_REGISTERED}")

        # Double-clicking the list adds a row all the same. Starting without
        # Insert was silent: no message is open once this prompt, asked for
        # after the start, is up.
        click(main, LIST_EMPTY_AREA, repeat=2)
        self.assertNoWindow(NOTICE, lambda: WINE.wait_for(ADD_KEY))
        answer(ADD_KEY, "a")
        answer(ADD_VALUE, "1")

        # Insert pressed in Notepad goes to its holder, not to the program:
        # F2, pressed after it, opens Modify, and no Add prompt came first.
        notepad = self.notepad()
        WINE.activate(notepad)
        holder.send("wait 5000")
        WINE.xdotool("key", "Insert")
        self.assertEqual(holder.reply(), f"hotkey 7 0 {VK_INSERT}")
        self.select_first_row(main)
        self.press_in(notepad, "F2")
        self.assertNoWindow(ADD_KEY, lambda: WINE.wait_for(MODIFY_KEY))
        answer(MODIFY_KEY, "a")
        answer(MODIFY_VALUE, "1")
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


class SecondStart(ProgramCase):
    def test_a_second_start_brings_the_running_window_forward_and_ends(self):
        main = self.start_program()
        notepad = self.notepad()
        WINE.activate(notepad)

        # Started again while Notepad is in front: it ends at once with one line.
        try:
            second = subprocess.run([ARGS.emulator, ARGS.program], stdin=subprocess.DEVNULL,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                    timeout=WAIT_SECONDS)
        except subprocess.TimeoutExpired:
            WINE.wine("taskkill", "/f", "/im", os.path.basename(ARGS.program), check=False)
            self.fail(f"the second start runs on; visible: {WINE.titles()}")
        said = second.stderr.decode(errors="replace").replace("\r\n", "\n")
        self.assertEqual(second.returncode, 0, said)
        self.assertEqual(said.count("\n"), 1, said)
        self.assertTrue(said.endswith("\n") and "already running" in said, said)

        # The running program's window is the foreground window, and the only one.
        self.probe().wait_foreground(MAIN_TITLE)
        self.assertEqual(WINE.visible(MAIN_TITLE), [main], WINE.titles())

        # Its keys stay with it: Insert in Notepad opens its Add prompt.
        self.press_in(notepad, "Insert")
        answer(ADD_KEY, "a")
        answer(ADD_VALUE, "1")
        self.assertEqual(copied_output(main, line('zov={"a":"1"}')), line('zov={"a":"1"}'))
        self.close_program(main)


def main():
    global ARGS, WINE
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--emulator", required=True)
    parser.add_argument("--program", required=True)
    parser.add_argument("--probe", required=True)
    parser.add_argument("--xdotool", required=True)
    parser.add_argument("--xclip", required=True)
    ARGS, rest = parser.parse_known_args()
    require_wine_environment()
    WINE = WineSession(ARGS.emulator, ARGS.xdotool, WAIT_SECONDS)
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
