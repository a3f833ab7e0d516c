#!/usr/bin/env python3
"""Real system-wide hot keys under Wine, end to end.

Each probe is a Windows process (hotkey_probe.exe under Wine) that answers one
line per command on its standard input. The tests make probes hold and ask for
key combinations through the platform calls and through the hot key
component, give a Wine window of theirs the X keyboard focus (Wine
delivers hot keys only while one of its windows has it) and press keys with
xdotool, then read which window procedure received which WM_HOTKEY.

Needs DISPLAY and WINEPREFIX set (the Wine track of test.sh does both). Every
wait is bounded, so a lost key press fails a test instead of hanging the run.
"""
import argparse
import sys
import unittest

from wine_session import Probe, WineSession, require_wine_environment

ARGS = None
WINE = None

VK_INSERT, VK_DELETE, VK_F2 = 0x2D, 0x2E, 0x71
MOD_ALT, MOD_CONTROL, MOD_SHIFT = 0x1, 0x2, 0x4
ERROR_HOTKEY_ALREADY_REGISTERED = 1409

REPLY_SECONDS = 30     # one command, including a Wine process start
KEY_WAIT_MS = 5000     # a hot key that should arrive


def hotkey(ident, modifiers, key):
    return f"hotkey {ident} {modifiers} {key}"


def refused(error):
    return f"refused {error}"


class LiveCase(unittest.TestCase):
    def probe(self):
        probe = Probe(WINE, ARGS.probe)
        self.addCleanup(probe.close)
        return probe

    def press(self, keys, receiver, *pumping):
        """Presses `keys` while `receiver` waits for a hot key and the other
        probes (the one with the focus among them) run their loops."""
        for other in pumping:
            other.send(f"pump {KEY_WAIT_MS // 2}")
        receiver.send(f"wait {KEY_WAIT_MS}")
        WINE.xdotool("key", keys)
        answer = receiver.reply()
        for other in pumping:
            self.assertEqual(other.reply(), "ok")
        return answer


class PlatformCalls(LiveCase):
    """The platform calls with the win32 backend, against Wine's user32."""

    def test_each_pressed_key_reaches_the_window_with_its_identifier(self):
        a = self.probe()
        self.assertEqual(a.ask("allocate"), "ok")
        held = [(0, 0, VK_F2), (1, 0, VK_INSERT), (2, 0, VK_DELETE),
                (3, MOD_CONTROL | MOD_SHIFT, VK_INSERT)]
        for ident, modifiers, key in held:
            self.assertEqual(a.ask(f"register {ident} {modifiers} {key}"), "granted")
        a.focus_window()

        presses = [("Insert", hotkey(1, 0, VK_INSERT)),
                   ("ctrl+shift+Insert", hotkey(3, MOD_CONTROL | MOD_SHIFT, VK_INSERT)),
                   ("F2", hotkey(0, 0, VK_F2)),
                   ("Delete", hotkey(2, 0, VK_DELETE))]
        for keys, expected in presses:
            with self.subTest(keys=keys):
                self.assertEqual(self.press(keys, a), expected)
        # A combination nobody holds raises nothing: the next hot key the
        # window receives is the Insert pressed after it (Wine delivers the
        # presses in order).
        a.send(f"wait {KEY_WAIT_MS}")
        WINE.xdotool("key", "alt+Insert", "Insert")
        self.assertEqual(a.reply(), hotkey(1, 0, VK_INSERT))

    def test_key_held_by_another_process_is_refused_until_its_window_goes(self):
        a, b = self.probe(), self.probe()
        self.assertEqual(a.ask("allocate"), "ok")
        self.assertEqual(b.ask("allocate"), "ok")
        self.assertEqual(a.ask(f"register 1 0 {VK_INSERT}"), "granted")
        self.assertEqual(b.ask(f"register 1 0 {VK_INSERT}"),
                         refused(ERROR_HOTKEY_ALREADY_REGISTERED))

        self.assertEqual(a.ask("deallocate"), "ok")
        self.assertEqual(b.ask(f"register 1 0 {VK_INSERT}"), "granted")

        # The press now goes to the other process, whichever window has the focus.
        a.focus_window()
        self.assertEqual(self.press("Insert", b, a), hotkey(1, 0, VK_INSERT))

    def test_wine_refuses_a_second_identical_request_and_keeps_the_first(self):
        # Why the component must not ask again for a key it holds: the answer
        # is a refusal although the key stays registered to the window.
        a, b = self.probe(), self.probe()
        self.assertEqual(a.ask("allocate"), "ok")
        self.assertEqual(b.ask("allocate"), "ok")
        self.assertEqual(a.ask(f"register 1 0 {VK_INSERT}"), "granted")
        self.assertEqual(a.ask(f"register 1 0 {VK_INSERT}"),
                         refused(ERROR_HOTKEY_ALREADY_REGISTERED))
        self.assertEqual(b.ask(f"register 1 0 {VK_INSERT}"),
                         refused(ERROR_HOTKEY_ALREADY_REGISTERED))
        a.focus_window()
        self.assertEqual(self.press("Insert", a), hotkey(1, 0, VK_INSERT))
        self.assertEqual(a.ask("unregister 1"), "ok")
        self.assertEqual(b.ask(f"register 1 0 {VK_INSERT}"), "granted")


class Component(LiveCase):
    """The hot key component on the win32 backend."""

    # The items of the tool's form: F2, Insert, Delete at indexes 0, 1, 2.
    TOOL_ITEMS = "spy-load 0:F2 0:Insert 0:Delete"

    def test_loaded_component_holds_its_keys_and_reports_presses_by_index(self):
        spy = self.probe()
        # Each key is requested while the form is read; Loaded asks again only
        # for what is not held, so no request is refused and all are Registered.
        self.assertEqual(spy.ask(self.TOOL_ITEMS), "registered 1 1 1")
        spy.focus_window()
        presses = [("Insert", hotkey(1, 0, VK_INSERT)), ("F2", hotkey(0, 0, VK_F2)),
                   ("Delete", hotkey(2, 0, VK_DELETE))]
        for keys, expected in presses:
            with self.subTest(keys=keys):
                self.assertEqual(self.press(keys, spy), expected)

    def test_key_held_elsewhere_is_not_registered_and_freed_keys_return(self):
        other, spy = self.probe(), self.probe()
        self.assertEqual(other.ask("allocate"), "ok")
        self.assertEqual(other.ask(f"register 5 0 {VK_DELETE}"), "granted")

        self.assertEqual(spy.ask(self.TOOL_ITEMS), "registered 1 1 0")
        self.assertEqual(other.ask(f"register 6 0 {VK_INSERT}"),
                         refused(ERROR_HOTKEY_ALREADY_REGISTERED))

        # Delete goes to the process that holds it, with its identifier.
        spy.focus_window()
        self.assertEqual(self.press("Delete", other, spy), hotkey(5, 0, VK_DELETE))

        self.assertEqual(spy.ask("spy-free"), "ok")
        self.assertEqual(other.ask(f"register 6 0 {VK_INSERT}"), "granted")
        self.assertEqual(other.ask(f"register 7 0 {VK_F2}"), "granted")


def main():
    global ARGS, WINE
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--emulator", required=True, help="wine")
    parser.add_argument("--probe", required=True, help="hotkey_probe.exe")
    parser.add_argument("--xdotool", default="xdotool")
    ARGS = parser.parse_args()
    require_wine_environment()
    WINE = WineSession(ARGS.emulator, ARGS.xdotool, REPLY_SECONDS)
    suite = unittest.TestSuite()
    loader = unittest.defaultTestLoader
    suite.addTests(loader.loadTestsFromTestCase(PlatformCalls))
    suite.addTests(loader.loadTestsFromTestCase(Component))
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    sys.exit(0 if result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
