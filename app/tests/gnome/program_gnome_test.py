#!/usr/bin/env python3
"""The program on GNOME's real Wayland session (scripts/gnome-stack.sh; GNOME
48 with xdg-desktop-portal 1.20, or with --gnome 51 GNOME 51 with 1.22): its
hot keys through the portal, xdg-desktop-portal-gnome and GNOME's shortcuts
dialog, used as a GNOME user uses them.

Keys are typed through mutter's RemoteDesktop interface, windows and focus are
read from the shell, another program is an X11 window (xev, which logs the
keys it gets: a key nobody holds reaches it, the tool's Delete does not) of
the shell's Xwayland, and the generated line is read back the way a user takes it:
select all in the output area, copy, and read the clipboard (xclip, through
Xwayland). The bus is watched for the shell's key grabs and the portal's
sessions.

The runs share the stack and follow one another as a user's days do:
  0. run from the build tree as a Wayland client, then started again while
     another program has the focus: bare, the window stays behind, as the
     second start says; from a launcher that hands it the shell's activation
     token (QUILLET_LAUNCHER: testing/kwin/launch_with_token.c), the window
     comes to the front;
  1. run from the build tree, with no desktop entry where the portal looks:
     the portal cannot name the program and GNOME gives it no keys;
  2. the desktop entry installed (as the package installs it, its Exec on
     PATH): GNOME asks, the dialog is accepted, the keys work, and a second
     start while the tool runs leaves one tool;
  3. a later start: the keys are bound without a dialog;
  4. another, as an X11 client: Insert held down in another program (mutter
     repeats it) opens one prompt, and a tap while it is open a second.
On GNOME 51, between 1. and 2., the dialog is refused with Escape: the tool
says so, and the keys stay with the program that has the focus (GNOME asks
again at the next start).
Run 3 is made once with the program as a Wayland client and once as an X11
client of Xwayland; run 2, the first start that GNOME asks about, as an X11
client, or with --first-start wayland as a Wayland client.
"""
import argparse
import dbus.exceptions
import os
import shutil
import subprocess
import sys
import time
import unittest

import gnome_session as gs

ARGS = None
USER = None
WATCH = None
GNOME = {}  # what the GNOME under test does (GNOMES)

APP_ID = "io.github.quillet.Quillet"
MAIN_TITLE = "Morvane"
DIALOG_TITLE = "Add Keyboard Shortcuts"
ADD_KEY = "请输入Dictionary类型的键"
ADD_VALUE = "请输入Dictionary类型的值"
MODIFY_KEY = "请输入需要修改的Dictionary的键"
MODIFY_VALUE = "请输入需要修改的Dictionary的值"
WAIT = 15  # seconds for what must happen

# What each GNOME does, as measured: its words to a program run from the build
# tree (fragments of the tool's lines), its answer to a granted bind (the
# tool's line about it, if any), and whether a refusal is run.
GNOMES = {
    "48": {
        "build_tree": [f"the portal did not register the application id {APP_ID}",
                       f"put the desktop entry {APP_ID}.desktop, with its Exec on PATH, in "
                       "~/.local/share/applications",
                       "the desktop refused the hot keys"],
        "bound_line": "quillet: the desktop answered 2 with its hot keys bound; taking them as "
                      "bound\n",
        "refusal": False,
    },
    "51": {
        "build_tree": ["An app id is required",
                       "the tool's desktop entry with its Exec on PATH in "
                       "~/.local/share/applications"],
        "bound_line": None,
        "refusal": True,
    },
}

GRAB = gs.member_is("GrabAccelerators")
UNGRAB = gs.member_is("UngrabAccelerators")
SESSION_CLOSE = gs.member_is("Close")
# The shell passing a grabbed key on to the portal's backend.
ACCELERATOR = gs.member_is("AcceleratorActivated")


def provider_bind(line):
    """GNOME's shortcuts provider asked to bind (it shows the dialog when it must)."""
    return gs.member_is("BindShortcuts")(line) and "GlobalShortcutsProvider" in line


class Program:
    """The tool as a process of the stack's session, its stderr in a file."""

    def __init__(self, kind, tag):
        self.err_path = os.path.join(ARGS.work, f"quillet-{tag}.err")
        # The program writes the file; this process keeps no handle of it.
        with open(self.err_path, "w") as err:
            self.process = subprocess.Popen([ARGS.program], env=gs.client_environment(kind),
                                            stdout=subprocess.DEVNULL, stderr=err)

    def stderr(self):
        with open(self.err_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def wait_stderr(self, text, seconds=WAIT):
        return USER.wait(lambda: text in self.stderr(), seconds)

    def end(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait(10)


class OtherProgram:
    """Another program's window with the focus: an X11 client of Xwayland,
    xev, which writes each key it gets in a file."""

    count = 0

    def __init__(self):
        OtherProgram.count += 1
        self.title = f"Other {OtherProgram.count}"
        self.keys_log = os.path.join(ARGS.work, f"other-{OtherProgram.count}-keys.log")
        with open(self.keys_log, "w") as out:
            self.process = subprocess.Popen(
                ["xev", "-event", "keyboard", "-name", self.title], env=gs.x11_environment(),
                stdout=out, stderr=subprocess.DEVNULL)
        if not USER.wait_focus(self.title, WAIT, x11=True):
            self.close()
            raise AssertionError(f"{self.title} did not get the focus; focus: {USER.focused()}")

    def presses(self, key):
        """How many presses of `key` (a keysym name) the window got so far:
        xev writes one paragraph per event."""
        with open(self.keys_log, encoding="utf-8", errors="replace") as f:
            events = f.read().split("\n\n")
        return sum(1 for e in events if e.lstrip().startswith("KeyPress") and f", {key})" in e)

    def wait_press(self, key, count=1):
        return USER.wait(lambda: self.presses(key) >= count, WAIT)

    def press_until_it_arrives(self, key):
        """Presses `key` until the window has got one press of it (each press
        waited for a second), within the usual wait."""
        deadline = time.monotonic() + WAIT
        while time.monotonic() < deadline:
            USER.key(key)
            if USER.wait(lambda: self.presses(key) >= 1, 1):
                return True
        return False

    def close(self):
        self.process.terminate()
        self.process.wait(10)

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.close()


def read_clipboard():
    done = subprocess.run(["xclip", "-o", "-selection", "clipboard"], env=gs.x11_environment(),
                          capture_output=True, text=True, timeout=10, check=False)
    return done.stdout


def wait_until_a_running_portal_knows_the_entry():
    """A frontend that runs already reads a newly installed desktop entry when
    its file monitor tells it, a moment later: until then its Registry answers
    "App info not found". Asked here from a connection of its own, which ends
    at once. A frontend the bus has not started yet reads the entries when it
    starts, and is not started here."""
    bus = dbus.bus.BusConnection(os.environ["GNOME_BUS"])
    try:
        if not bus.name_has_owner("org.freedesktop.portal.Desktop"):
            return
        deadline = time.monotonic() + WAIT
        while True:
            try:
                bus.call_blocking("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                                  "org.freedesktop.host.portal.Registry", "Register", "sa{sv}",
                                  (APP_ID, {}), timeout=WAIT)
                return
            except dbus.exceptions.DBusException as error:
                if "App info not found" not in str(error) or time.monotonic() > deadline:
                    return
            time.sleep(0.05)
    finally:
        bus.close()


class GnomeProgramTest(unittest.TestCase):

    kind = "wayland"  # how the program under test is connected

    def assert_focus(self, title):
        """The program's window (or prompt) titled `title` has the focus and
        gets the keys."""
        self.assertTrue(USER.wait_focus(title, WAIT, x11=self.kind == "x11"),
                        f"{title} has no focus; focus: {USER.focused()}, windows: {USER.titles()}")

    def answer(self, prompt, text):
        """Answers the prompt titled `prompt`, which must have the focus."""
        self.assert_focus(prompt)
        USER.key("Control", "a")
        USER.type(text)
        USER.key("Return")

    def press_in_other(self, keys, prompts_and_answers):
        """Presses `keys` one after the other while another program has the
        focus and answers the prompts they open; the other program then
        closes, and the main window has the focus again. The last key must
        open a prompt: the desktop passes a press on a moment after it was
        made, and the tool judges it by who has the focus when it arrives, so
        the other program stays until the prompt shows that every press has
        arrived (Delete opens nothing)."""
        other = OtherProgram()
        try:
            # A key nobody holds reaches the program that has the focus. Both
            # the shell and Xwayland may name the window focused a moment
            # before the keyboard's keys go to it: the user presses again
            # until one arrives.
            self.assertTrue(other.press_until_it_arrives("F9"),
                            f"F9 did not reach the focused window; focus: {USER.focused()}")
            base = other.presses("F9")
            mark = WATCH.mark()
            for count, key in enumerate(keys, start=base + 1):
                USER.key(key)
                if key != keys[-1]:
                    # A later F9 reaching the window shows that the key would have.
                    USER.key("F9")
                    self.assertTrue(other.wait_press("F9", count),
                                    "F9 did not reach the focused window")
                    self.assertEqual(other.presses(key), 0, f"{key} reached the focused window")
            # No prompt and no key passed on by the shell: named apart from a
            # prompt that came late (a shell whose start-up never ended runs
            # no binding, the keys it grabs included: gnome_session.GnomeUser).
            first_prompt = prompts_and_answers[0][0]
            if not USER.wait_focus(first_prompt, WAIT, x11=self.kind == "x11") and \
                    not WATCH.seen(mark, ACCELERATOR) and not WATCH.seen(mark, UNGRAB):
                self.fail(f"the shell passed on none of {keys} (no AcceleratorActivated); "
                          f"{keys[-1]} pressed {other.presses(keys[-1])} time(s) in "
                          f"{other.title}; focus: {USER.focused()}")
            for prompt, text in prompts_and_answers:
                self.answer(prompt, text)
                self.assertTrue(USER.wait_gone(prompt, WAIT))
        finally:
            other.close()
        self.assert_focus(MAIN_TITLE)

    def generate_and_copy(self, expected):
        """From the output area (where the focus stays after a copy): back to
        Generate, press it, forward to the output area, select all and copy."""
        for _ in range(2):
            USER.key("Shift", "Tab")
        USER.key("space")
        for _ in range(2):
            USER.key("Tab")
        self.copy_and_expect(expected)

    def copy_and_expect(self, expected):
        USER.key("Control", "a")
        USER.key("Control", "c")
        line = USER.wait(lambda: read_clipboard() == expected and expected, WAIT)
        if not line:
            USER.screenshot(os.path.join(ARGS.work, "generate-failed.png"))
        self.assertEqual(line or read_clipboard(), expected)

    def first_generate_and_copy(self, expected):
        """From the name field (where the focus starts): on to the list, where
        Space selects its row (F2 and Delete act on the selected row), on to
        Generate, then on to the output area."""
        USER.key("Tab")
        USER.key("space")
        USER.key("Tab")
        USER.key("space")
        USER.key("Tab")
        USER.key("Tab")
        self.copy_and_expect(expected)

    def close_and_expect_keys_given_back(self, program, mark):
        self.assert_focus(MAIN_TITLE)
        USER.key("Alt", "F4")
        self.assertEqual(program.process.wait(WAIT), 0)
        self.assertTrue(WATCH.wait_for(UNGRAB, WAIT, mark),
                        "the shell kept the keys after the program closed")
        self.assertTrue(WATCH.seen(mark, lambda line: SESSION_CLOSE(line) and
                                   "org.freedesktop.portal.Session" in line))

    # ---- 0. A second start from another program ----

    def test_0_a_second_start_brings_a_wayland_window_forward_with_its_launchers_token(self):
        """A Wayland compositor gives the focus to a window only with an
        activation token for the user's own action. The launcher is a Wayland
        window that takes the focus, gets a key, asks the shell for a token
        with that key's serial and starts the tool with it; it keeps its
        window until it is ended, so that nothing but the token moves the
        focus."""
        launcher = os.environ.get("QUILLET_LAUNCHER", "")
        self.assertTrue(os.access(launcher, os.X_OK),
                        "no launcher in QUILLET_LAUNCHER (scripts/kwin-session.sh builds it)")
        program = Program("wayland", "running")
        try:
            self.assert_focus(MAIN_TITLE)
            with OtherProgram() as other:
                bare = Program("wayland", "second-bare")
                try:
                    self.assertEqual(bare.process.wait(WAIT), 0, bare.stderr())
                finally:
                    bare.end()
                self.assertIn("already running", bare.stderr())
                self.assertIn("could not be brought to the front", bare.stderr())
                # The second start ended once the tool had acted: the other
                # program keeps the focus.
                self.assertEqual(USER.focused(), other.title)

                log_path = os.path.join(ARGS.work, "quillet-second-launched.err")
                with open(log_path, "w") as log:
                    started = subprocess.Popen([launcher, ARGS.program],
                                               env=gs.client_environment("wayland"),
                                               stdout=log, stderr=subprocess.STDOUT)

                def said():
                    with open(log_path, encoding="utf-8", errors="replace") as f:
                        return f.read()
                try:
                    self.assertTrue(USER.wait_focus("Launcher", WAIT),
                                    f"the launcher has no focus; focus: {USER.focused()}")
                    USER.key("Shift")
                    self.assertTrue(USER.wait(lambda: "the command ended" in said(), WAIT),
                                    said())
                    self.assertIn("the command ended with 0", said())
                    self.assertIn("its window is brought to the front", said())
                    self.assert_focus(MAIN_TITLE)
                finally:
                    started.terminate()
                    started.wait(10)
            self.assertEqual(USER.titles().count(MAIN_TITLE), 1, USER.titles())
        finally:
            program.end()

    # ---- 1. From the build tree ----

    def test_1_without_a_desktop_entry_gnome_gives_no_keys(self):
        mark = WATCH.mark()
        program = Program("wayland", "build-tree")
        try:
            said = GNOME["build_tree"]
            self.assertTrue(program.wait_stderr(said[-1]), program.stderr())
            err = program.stderr()
            for words in said:
                self.assertIn(words, err)
            self.assertEqual(WATCH.seen(mark, GRAB), [], "keys grabbed for a nameless program")
            self.assertNotIn(DIALOG_TITLE, USER.titles())
            self.assertIsNone(program.process.poll(), "the program ended")
            self.close_without_keys(program)
        finally:
            program.end()

    def close_without_keys(self, program):
        self.assert_focus(MAIN_TITLE)
        USER.key("Alt", "F4")
        self.assertEqual(program.process.wait(WAIT), 0)

    # ---- 2. and 3. Installed ----

    def install_desktop_entry(self):
        applications = os.path.join(os.environ["GNOME_DATA"], "applications")
        target = os.path.join(applications, f"{APP_ID}.desktop")
        if not os.path.exists(target):
            # As the package installs it: the entry, and its Exec on PATH.
            launcher = os.path.join(os.environ["GNOME_BIN"], "quillet")
            with open(launcher, "w") as f:
                f.write(f"#!/bin/sh\nexec {ARGS.program} \"$@\"\n")
            os.chmod(launcher, 0o755)
            shutil.copy(ARGS.desktop_entry, target)
        wait_until_a_running_portal_knows_the_entry()

    def start_again_and_expect_one_tool(self, kind):
        """A second start while the tool runs ends at once with one line; the
        running tool keeps the focus and its keys."""
        second = Program(kind, kind + "-second")
        try:
            self.assertEqual(second.process.wait(WAIT), 0, second.stderr())
            self.assertIn("already running", second.stderr())
        finally:
            second.end()
        self.assertEqual(USER.titles().count(MAIN_TITLE), 1, USER.titles())
        self.assert_focus(MAIN_TITLE)

    def answer_dialog(self, kind, mark, program, keys):
        """GNOME's "Add Keyboard Shortcuts" dialog takes the focus. For an X11
        program, which names its window as the parent, it is attached to that
        window (the shell then lists no window of its own for it, and no listed
        window has the focus); for a Wayland program, which names no parent, it
        is a window of its own.
        The user presses `keys`: its Add button's mnemonic (Alt+A) accepts it,
        Escape refuses it; nothing is grabbed before."""
        if kind == "x11":
            # The program's window has the focus first; the dialog appears as a
            # window of its own with the focus, then attaches (which may take
            # long on a loaded machine): either way it shows and gets the keys.
            self.assertTrue(USER.wait_focus(MAIN_TITLE, WAIT),
                            f"no main window; windows: {USER.titles()}")

            def showing():
                focused = USER.focused()
                return focused == DIALOG_TITLE or (focused is None and
                                                   USER.titles() == [MAIN_TITLE])
        else:
            def showing():
                return USER.focused() == DIALOG_TITLE
        self.assertTrue(USER.wait(showing, WAIT), f"no dialog; focus: {USER.focused()}, "
                        f"windows: {USER.titles()}\n{program.stderr()}")
        self.assertEqual(WATCH.seen(mark, GRAB), [], "keys grabbed before the user said")
        # The dialog may take the keyboard a moment after it has the focus:
        # the user presses again until it goes.
        deadline = time.monotonic() + WAIT
        while time.monotonic() < deadline:
            USER.key(*keys)
            if USER.wait(lambda: not showing(), 2):
                break

    def run_installed(self, kind, dialog, second_start=False):
        self.kind = kind
        self.install_desktop_entry()
        mark = WATCH.mark()
        program = Program(kind, kind + ("-first" if dialog else "-again"))
        try:
            # A portal the bus starts on demand may answer late: the tool
            # then asks for the keys when it does.
            self.assertTrue(WATCH.wait_for(provider_bind, WAIT + ARGS.portal_start, mark),
                            f"GNOME was not asked for the keys\n{program.stderr()}")
            if dialog:
                self.answer_dialog(kind, mark, program, ("Alt", "a"))
            self.assertTrue(WATCH.wait_for(GRAB, WAIT, mark),
                            f"the shell grabbed no keys\n{program.stderr()}")
            if GNOME["bound_line"]:
                self.assertTrue(program.wait_stderr(GNOME["bound_line"]), program.stderr())
            self.assertNotIn(DIALOG_TITLE, USER.titles())
            self.assert_focus(MAIN_TITLE)
            if second_start:
                self.start_again_and_expect_one_tool(kind)

            self.press_in_other(["Insert"], [(ADD_KEY, "a"), (ADD_VALUE, "1")])
            self.first_generate_and_copy('zov={"a":"1"}\n')
            self.press_in_other(["F2"], [(MODIFY_KEY, "b"), (MODIFY_VALUE, "2")])
            self.generate_and_copy('zov={"b":"2"}\n')
            # Delete removes the selected row; Generate writes nothing for an
            # empty list, so one more row shows that the old one is gone.
            self.press_in_other(["Delete", "Insert"], [(ADD_KEY, "c"), (ADD_VALUE, "3")])
            self.generate_and_copy('zov={"c":"3"}\n')

            close_mark = WATCH.mark()
            self.close_and_expect_keys_given_back(program, close_mark)
            err = program.stderr()
            if "no GlobalShortcuts portal has answered" in err:
                self.assertIn("the GlobalShortcuts portal answered;", err)
            self.assertNotIn("refused", err)
            self.assertNotIn("did not register", err)
        finally:
            program.end()

    def test_2_installed_first_start_asks_once(self):
        self.run_installed(ARGS.first_start, dialog=True, second_start=True)

    def test_3_installed_as_a_wayland_client_binds_without_asking(self):
        self.run_installed("wayland", dialog=False)

    def test_4_installed_as_an_x11_client_again(self):
        self.run_installed("x11", dialog=False)

    def test_5_installed_as_an_x11_client_each_tap_opens_a_prompt_and_a_held_key_one(self):
        """GNOME sends Activated when a key goes down and again at each repeat
        of the keyboard, then one Deactivated when it is let go
        (docs/testing.md). Insert held down in another program while mutter
        repeats it, another program having the focus, opens one Add prompt,
        first thing after the start (before GNOME has sent any Deactivated)
        and again later; a tap of Insert after the first hold opens a second
        prompt inside the first, and a tap of F2 after the second its Modify
        prompt: each comes after every Activated of the held key."""
        self.kind = "x11"
        self.install_desktop_entry()
        mark = WATCH.mark()
        program = Program("x11", "x11-held")
        try:
            self.assertTrue(WATCH.wait_for(GRAB, WAIT + ARGS.portal_start, mark),
                            f"the shell grabbed no keys\n{program.stderr()}")
            self.assert_focus(MAIN_TITLE)
            self.hold_insert_then("Insert", lambda: USER.titles().count(ADD_KEY) == 2)
            self.assertEqual(USER.titles().count(ADD_KEY), 2,
                             "Insert held down, then tapped, opened other than two prompts")
            # The inner prompt, then the outer one.
            self.answer(ADD_KEY, "b")
            self.answer(ADD_VALUE, "2")
            self.answer(ADD_KEY, "a")
            self.answer(ADD_VALUE, "1")
            self.assertTrue(USER.wait_gone(ADD_VALUE, WAIT))
            self.assert_focus(MAIN_TITLE)
            # The list then selects its first row, which F2 modifies.
            self.first_generate_and_copy('zov={"b":"2","a":"1"}\n')

            self.hold_insert_then("F2", lambda: MODIFY_KEY in USER.titles())
            self.assertEqual(USER.titles().count(ADD_KEY), 1,
                             "Insert held down opened more than one prompt")
            self.answer(MODIFY_KEY, "c")
            self.answer(MODIFY_VALUE, "3")
            self.answer(ADD_KEY, "d")
            self.answer(ADD_VALUE, "4")
            self.assertTrue(USER.wait_gone(ADD_VALUE, WAIT))
            self.assert_focus(MAIN_TITLE)
            self.generate_and_copy('zov={"c":"3","a":"1","d":"4"}\n')
            self.close_and_expect_keys_given_back(program, WATCH.mark())
        finally:
            program.end()

    def hold_insert_then(self, key, shown):
        """Holds Insert down in another program until its Add prompt shows and
        another program has the focus again, on well past mutter's repeat
        delay (500 ms), lets it go and taps `key` there; `shown` must then
        hold (the barrier: `key`'s prompt)."""
        insert = gs.dbus.UInt32(gs.KEYS["Insert"])
        with OtherProgram():
            USER.session.NotifyKeyboardKeysym(insert, True)
            down = True
            try:
                self.assertTrue(USER.wait(lambda: ADD_KEY in USER.titles(), WAIT),
                                f"Insert held down opened no prompt; windows: {USER.titles()}")
                with OtherProgram():
                    time.sleep(1.5)
                    USER.session.NotifyKeyboardKeysym(insert, False)
                    down = False
                    USER.key(key)
                    self.assertTrue(USER.wait(shown, WAIT),
                                    f"{key} after the held Insert opened no prompt; windows: "
                                    f"{USER.titles()}")
            finally:
                if down:
                    USER.session.NotifyKeyboardKeysym(insert, False)

    def test_1b_installed_the_user_refuses_the_keys(self):
        if not GNOME["refusal"]:
            self.skipTest("not run on this GNOME")
        self.kind = "wayland"
        self.install_desktop_entry()
        mark = WATCH.mark()
        program = Program("wayland", "refused")
        try:
            self.assertTrue(WATCH.wait_for(provider_bind, WAIT, mark),
                            f"GNOME was not asked for the keys\n{program.stderr()}")
            self.answer_dialog("wayland", mark, program, ("Escape",))
            self.assertTrue(program.wait_stderr("the desktop refused the hot keys"),
                            program.stderr())
            self.assertEqual(WATCH.seen(mark, GRAB), [], "keys grabbed after the user refused")
            self.assertNotIn("bound", program.stderr())
            # The keys stay with the program that has the focus: Insert reaches
            # it, and no prompt of the tool opens.
            other = OtherProgram()
            try:
                self.assertTrue(other.press_until_it_arrives("Insert"),
                                "Insert did not reach the focused window")
                self.assertNotIn(ADD_KEY, USER.titles())
            finally:
                other.close()
            self.close_without_keys(program)
        finally:
            program.end()


def main():
    global ARGS, USER, WATCH
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--desktop-entry", required=True)
    parser.add_argument("--work", default="")
    parser.add_argument("--gnome", default="48", choices=sorted(GNOMES))
    parser.add_argument("--first-start", default="x11", choices=["x11", "wayland"],
                        help="how the program is connected when GNOME first asks")
    parser.add_argument("--portal-start", type=float, default=0,
                        help="seconds the portal may take to start on demand")
    ARGS, rest = parser.parse_known_args()
    GNOME.update(GNOMES[ARGS.gnome])
    if not os.environ.get("GNOME_BUS"):
        print("needs GNOME's stack of scripts/gnome-stack.sh", file=sys.stderr)
        return 77
    ARGS.work = ARGS.work or os.environ["GNOME_DIR"]
    USER = gs.GnomeUser()
    WATCH = gs.BusWatch(os.environ["GNOME_BUS"])
    try:
        result = unittest.main(argv=[sys.argv[0]] + rest, exit=False, failfast=True).result
        if not result.wasSuccessful():
            # What the screen showed, and what the program said, for the report.
            # The shell writes the picture itself, so it goes in the run's
            # folder, which the stack sees at the same path.
            picture = os.path.join(ARGS.work, "gnome-failure.png")
            try:
                if USER.screenshot(picture):
                    print(f"the screen at the failure: {picture}", file=sys.stderr)
            except dbus.exceptions.DBusException as error:
                print(f"no picture of the screen: {error}", file=sys.stderr)
            for name in sorted(os.listdir(ARGS.work)):
                if name.startswith("quillet-") and name.endswith(".err"):
                    with open(os.path.join(ARGS.work, name), errors="replace") as f:
                        print(f"--- {name}\n{f.read()}", file=sys.stderr)
    finally:
        WATCH.close()
        USER.close()
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
