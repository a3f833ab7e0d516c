#!/usr/bin/env python3
"""The program read as a screen reader reads it: through AT-SPI, the
accessibility bus that Orca uses, on the X server that test.sh starts.

The test starts a private session bus and its own accessibility bus on it
(at-spi-bus-launcher, with the registry), then the program as a user starts it,
with Qt's bridge always on. It checks that every control that takes the focus
is named, and the names of the list, the variable name field, the output and
the hint areas; then it uses the window from the keyboard alone, as a user
without a mouse does: the list's context menu from the Menu key and from
Shift+F10, Add, Modify and Delete through it (the prompts' fields and buttons
named, an empty answer's message named), Generate, and the output area reached
with Tab and copied (the clipboard read with xclip).
Usage: program_atspi_test.py --program PATH   (exit 77: no X display)
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

ARGS = None
WAIT = 20  # seconds for what must happen; the machine may be busy

MAIN_TITLE = "Morvane"
ADD_KEY = "请输入Dictionary类型的键"
ADD_VALUE = "请输入Dictionary类型的值"
MODIFY_KEY = "请输入需要修改的Dictionary的键"
MODIFY_VALUE = "请输入需要修改的Dictionary的值"
EMPTY_KEY = "对不起，键不能为空"
ADD, MODIFY, DELETE = "增加[Insert]", "修改[F2]", "删除[Delete]"
# The controls that have no caption of their own, and what they are read as.
LIST_NAME = "条目列表"
NAME_FIELD = "变量名:"
OUTPUT_NAME = "生成的代码"
HINT_NAME = "提示"

# The suite's bus configuration (scripts/launchers.sh): no service directories,
# so nothing installed is started behind the test's back.
LAUNCHERS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..",
                         "scripts", "launchers.sh")


def pump():
    """Delivers the accessibility events that have arrived (to EVENTS)."""
    if GLib is not None:
        context = GLib.MainContext.default()
        while context.iteration(False):
            pass


def wait_for(what, predicate, timeout=WAIT):
    """Polls `predicate` until it gives a true value, which is returned; fails
    naming `what` after `timeout` seconds."""
    deadline = time.monotonic() + timeout
    while True:
        pump()
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(0.05)


class Stack:
    """A private session bus with its own accessibility bus, torn down in reverse."""

    def __init__(self):
        self.work = tempfile.mkdtemp(prefix="quillet-atspi-")
        os.chmod(self.work, 0o700)
        self.processes = []
        config = os.path.join(self.work, "bus.conf")
        with open(config, "w", encoding="utf-8") as f:
            subprocess.run(["bash", "-c", 'source "$1" && quillet_bus_config session "$2"', "-",
                            LAUNCHERS, f"unix:dir={self.work}"], stdout=f, check=True)
        bus = subprocess.Popen(
            ["dbus-daemon", f"--config-file={config}", "--nofork", "--print-address=1"],
            stdout=subprocess.PIPE, text=True)
        self.processes.append(bus)
        self.session = bus.stdout.readline().strip()
        if not self.session:
            raise RuntimeError("the private session bus did not start")
        self.env = dict(os.environ)
        self.env["DBUS_SESSION_BUS_ADDRESS"] = self.session
        self.env["XDG_RUNTIME_DIR"] = self.work
        # Started without a display, the launcher publishes its bus only on the
        # session bus, not on the suite's X server, where other tests run.
        launcher_env = {k: v for k, v in self.env.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        self.processes.append(subprocess.Popen(
            ["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"], env=launcher_env))
        self.a11y = wait_for("the accessibility bus", self.a11y_address)

    def a11y_address(self):
        answer = subprocess.run(
            ["gdbus", "call", "--session", "--dest", "org.a11y.Bus", "--object-path",
             "/org/a11y/bus", "--method", "org.a11y.Bus.GetAddress"],
            env=self.env, capture_output=True, text=True, check=False)
        if answer.returncode != 0:
            return None
        # ('unix:path=...,guid=...',)
        return answer.stdout.strip().strip("(),'")

    def close(self):
        for process in reversed(self.processes):
            process.terminate()
            try:
                process.wait(10)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        shutil.rmtree(self.work, ignore_errors=True)


STACK = None
pyatspi = None  # imported once the accessibility bus is known
GLib = None
# Popup menus are no children of the application: a screen reader learns of
# them from their events, and so does this test. The popup menus that said
# they were shown, latest last.
SHOWN_MENUS = []


def on_showing(event):
    if event.detail1 == 1 and event.source is not None and role(event.source) == "popup menu":
        SHOWN_MENUS.append(event.source)


def xdotool(*args):
    return subprocess.run(["xdotool", *args], capture_output=True, text=True, check=False)


def key(*keys):
    result = xdotool("key", "--clearmodifiers", *keys)
    if result.returncode != 0:
        raise AssertionError(f"xdotool key {keys}: {result.stderr}")


def walk(node):
    """`node` and everything under it, depth first."""
    if node is None:
        return
    yield node
    for i in range(node.childCount):
        yield from walk(node.getChildAtIndex(i))


def has(node, state):
    return node.getState().contains(state)


def role(node):
    return node.getRoleName()


class ProgramThroughAtSpi(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        env = dict(STACK.env)
        env.pop("WAYLAND_DISPLAY", None)
        env.update({"QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1", "QT_QPA_PLATFORM": "xcb",
                    "XDG_SESSION_TYPE": "x11", "QT_ACCESSIBILITY": "1"})
        cls.err = open(os.path.join(STACK.work, "quillet.err"), "w+", encoding="utf-8")
        cls.program = subprocess.Popen([ARGS.program], env=env, stderr=cls.err)
        cls.addClassCleanup(cls.stop)
        cls.app = wait_for("the program on the accessibility bus", cls.find_app)
        # A top-level window of the application, by its title.
        cls.frame = wait_for("the main window", lambda: next(
            (w for w in (cls.app.getChildAtIndex(i) for i in range(cls.app.childCount))
             if w is not None and w.name == MAIN_TITLE), None))
        window = wait_for("the main window on the X server", lambda: xdotool(
            "search", "--onlyvisible", "--pid", str(cls.program.pid), "--name",
            f"^{MAIN_TITLE}$").stdout.split())
        cls.window = window[0]

    @classmethod
    def stop(cls):
        cls.program.terminate()
        cls.program.wait(10)
        cls.err.seek(0)
        text = cls.err.read()
        if text.strip():
            print("program's stderr:\n" + text, file=sys.stderr)
        cls.err.close()

    @classmethod
    def find_app(cls):
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            if app is not None and app.get_process_id() == cls.program.pid:
                return app
        return None

    @staticmethod
    def find(root, predicate):
        for node in walk(root):
            if predicate(node):
                return node
        return None

    def named(self, role_name, name, root=None):
        return self.find(root or self.app, lambda n: role(n) == role_name and n.name == name)

    def focused(self):
        return self.find(self.app, lambda n: has(n, pyatspi.STATE_FOCUSED)
                         and role(n) not in ("table cell", "menu item"))

    def wait_focus(self, what, role_name, name):
        def check():
            node = self.focused()
            return node if node is not None and (role(node), node.name) == (role_name, name) else None
        try:
            return wait_for(f"the focus on {what}", check)
        except AssertionError:
            node = self.focused()
            raise AssertionError(f"the focus on {what}; it is on "
                                 f"{(role(node), node.name) if node else None}") from None

    def focus_main_window(self):
        xdotool("windowfocus", "--sync", self.window)

    def table(self):
        return self.named("table", LIST_NAME, self.frame)

    def cells(self):
        table = self.table().queryTable()
        return [table.getAccessibleAt(r, c).name
                for r in range(table.nRows) for c in range(table.nColumns)]

    @staticmethod
    def menu():
        """The list's context menu while it is shown."""
        for menu in reversed(SHOWN_MENUS):
            if has(menu, pyatspi.STATE_SHOWING) and [
                    menu.getChildAtIndex(i).name for i in range(menu.childCount)] == [
                        ADD, MODIFY, DELETE]:
                return menu
        return None

    def choose(self, item):
        """In the shown menu, moves to `item` with Down and activates it with Return."""
        menu = wait_for("the context menu", self.menu)
        for _ in range(4):
            current = [menu.getChildAtIndex(i) for i in range(menu.childCount)
                       if has(menu.getChildAtIndex(i), pyatspi.STATE_FOCUSED)
                       or has(menu.getChildAtIndex(i), pyatspi.STATE_SELECTED)]
            if current and current[0].name == item:
                break
            names = [c.name for c in current]
            key("Down")
            wait_for("the next menu item", lambda: [
                menu.getChildAtIndex(i).name for i in range(menu.childCount)
                if has(menu.getChildAtIndex(i), pyatspi.STATE_FOCUSED)
                or has(menu.getChildAtIndex(i), pyatspi.STATE_SELECTED)] != names)
        else:
            self.fail(f"{item} was never reached with Down")
        key("Return")
        wait_for("the menu closed", lambda: self.menu() is None)

    def answer(self, prompt, text):
        """Answers the prompt `prompt` from the keyboard: its field is named by the
        prompt, its buttons by their captions; `text` typed, Return."""
        dialog = wait_for(f"the prompt {prompt}", lambda: self.named("dialog", prompt))
        focusable = sorted((role(n), n.name) for n in walk(dialog)
                           if has(n, pyatspi.STATE_FOCUSABLE) and has(n, pyatspi.STATE_SHOWING))
        self.assertEqual(focusable, [("push button", "取消"), ("push button", "确定"),
                                     ("text", prompt)])
        self.wait_focus(f"the field of {prompt}", "text", prompt)
        if text:
            xdotool("type", "--delay", "20", text)
            field = self.named("text", prompt, dialog)
            wait_for(f"{text!r} typed", lambda: field.queryText().getText(0, -1) == text)
        key("Return")
        wait_for(f"the prompt {prompt} closed", lambda: self.named("dialog", prompt) is None)

    def from_the_list(self, menu_key, item, *answers):
        """With the focus back on the list, opens its menu with `menu_key`,
        chooses `item` and answers its prompts: (prompt, text) pairs."""
        self.focus_main_window()
        self.wait_focus("the list", "table", LIST_NAME)
        key(menu_key)
        self.choose(item)
        for prompt, text in answers:
            self.answer(prompt, text)

    # The tests run in the order of their names, each from where the last left off.

    def test_1_every_focusable_control_is_named(self):
        focusable = [(role(n), n.name) for n in walk(self.frame)
                     if has(n, pyatspi.STATE_FOCUSABLE) and has(n, pyatspi.STATE_SHOWING)
                     and role(n) not in ("table cell", "table column header", "scroll bar")]
        unnamed = [r for r, name in focusable if not name.strip()]
        self.assertEqual(unnamed, [], f"controls without a name: {focusable}")
        for role_name, name in (("table", LIST_NAME), ("text", NAME_FIELD),
                                ("text", OUTPUT_NAME), ("text", HINT_NAME)):
            self.assertIn((role_name, name), focusable)
        field = self.named("text", NAME_FIELD, self.frame)
        labels = [target.name for relation in field.getRelationSet()
                  if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY
                  for target in (relation.getTarget(i) for i in range(relation.getNTargets()))]
        self.assertEqual(labels, [NAME_FIELD])
        for name in (LIST_NAME, OUTPUT_NAME, HINT_NAME):
            self.assertTrue(self.find(self.frame, lambda n, name=name: n.name == name).description)

    def test_2_context_menu_from_the_menu_key_and_shift_f10(self):
        self.focus_main_window()
        self.wait_focus("the variable name", "text", NAME_FIELD)
        key("Tab")
        self.wait_focus("the list", "table", LIST_NAME)
        for keys in ("Menu", "shift+F10"):
            key(keys)
            wait_for(f"the context menu from {keys}", self.menu)
            key("Escape")
            wait_for(f"the menu from {keys} closed", lambda: self.menu() is None)
            self.wait_focus("the list again", "table", LIST_NAME)

    def test_3_add_modify_delete_from_the_keyboard(self):
        self.focus_main_window()
        self.wait_focus("the list", "table", LIST_NAME)
        # An empty answer: the message is named by its caption, its button by its own.
        self.from_the_list("Menu", ADD, (ADD_KEY, ""))
        box = wait_for("the message", lambda: self.find(
            self.app, lambda n: role(n) in ("alert", "dialog") and n.name == "提示"
            and has(n, pyatspi.STATE_SHOWING)))
        self.assertIsNotNone(self.find(box, lambda n: n.name == EMPTY_KEY))
        # Its text can be selected from the keyboard, so it is focusable too.
        self.assertEqual(sorted((role(n), n.name) for n in walk(box)
                                if has(n, pyatspi.STATE_FOCUSABLE)),
                         [("label", EMPTY_KEY), ("push button", "确定")])
        key("Return")
        wait_for("the message closed", lambda: self.find(
            self.app, lambda n: n.name == EMPTY_KEY and has(n, pyatspi.STATE_SHOWING)) is None)

        self.from_the_list("shift+F10", ADD, (ADD_KEY, "a"), (ADD_VALUE, "1"))
        wait_for("the row read as key and value", lambda: self.cells() == ["键：a", "值：1"])

        self.focus_main_window()
        self.wait_focus("the list", "table", LIST_NAME)
        # The list's current row is the first one: Space selects it.
        key("space")
        wait_for("the row selected", lambda: has(
            self.table().queryTable().getAccessibleAt(0, 0), pyatspi.STATE_SELECTED))
        self.from_the_list("Menu", MODIFY, (MODIFY_KEY, "b"), (MODIFY_VALUE, "2"))
        wait_for("the row modified", lambda: self.cells() == ["键：b", "值：2"])

        self.from_the_list("shift+F10", DELETE)
        wait_for("the row deleted", lambda: self.cells() == [])

    def test_4_generate_and_copy_the_output_from_the_keyboard(self):
        self.from_the_list("Menu", ADD, (ADD_KEY, "k"), (ADD_VALUE, "v"))
        wait_for("the row", lambda: self.cells() == ["键：k", "值：v"])
        self.focus_main_window()
        self.wait_focus("the list", "table", LIST_NAME)
        key("Tab")
        self.wait_focus("Generate", "push button", "生成")
        key("space")
        output = self.named("text", OUTPUT_NAME, self.frame)
        line = 'zov={"k":"v"}'
        wait_for("the generated line", lambda: output.queryText().getText(0, -1) == line + "\n")
        key("Tab")
        self.wait_focus("About", "push button", "关于")
        key("Tab")
        self.wait_focus("the output area", "text", OUTPUT_NAME)
        key("ctrl+a")
        key("ctrl+c")

        def clipboard():
            result = subprocess.run(["xclip", "-o", "-selection", "clipboard"],
                                    capture_output=True, text=True, timeout=10, check=False)
            return result.stdout if result.returncode == 0 else None
        wait_for("the line on the clipboard", lambda: clipboard() == line + "\n")


def main():
    global ARGS, STACK, pyatspi, GLib
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    ARGS, rest = parser.parse_known_args()
    if not os.environ.get("DISPLAY"):
        print("no X display: skipped", file=sys.stderr)
        return 77
    STACK = Stack()
    try:
        # The library reads the bus from here before asking the session bus,
        # so no other accessibility bus of the machine is ever read.
        os.environ["AT_SPI_BUS_ADDRESS"] = STACK.a11y
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = STACK.session
        # pylint: disable=import-outside-toplevel
        import pyatspi as module
        from gi.repository import GLib as glib
        pyatspi, GLib = module, glib
        pyatspi.Registry.registerEventListener(on_showing, "object:state-changed:showing")
        program = unittest.main(argv=[sys.argv[0], *rest], exit=False, verbosity=2)
        return 0 if program.result.wasSuccessful() else 1
    finally:
        STACK.close()


if __name__ == "__main__":
    sys.exit(main())
