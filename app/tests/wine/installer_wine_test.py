#!/usr/bin/env python3
"""The Windows installer and ZIP under Wine, as a user (or an administrator's
script) installs the program: a silent install (/S), the installed program
started from where the Start-menu entry points, then the uninstaller.

Needs DISPLAY and WINEPREFIX (the Wine track of test.sh sets both). Every wait
is bounded.
"""
import argparse
import os
import re
import sys
import time
import unittest
import zipfile

from wine_session import WineSession, require_wine_environment

ARGS = None
WINE = None
WAIT_SECONDS = 60
INSTALL_DIR = r"C:\Program Files\Quillet"
UNINSTALL_KEY = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Quillet"
MAIN_TITLE = "Morvane"


def unix_path(windows_path):
    return WINE.wine("winepath", "-u", windows_path).stdout.strip()


def registry_values(key):
    """The values of `key` in the 64-bit or the 32-bit view (an NSIS installer
    is a 32-bit program and writes the latter), or None when it is in neither."""
    for view in ("/reg:64", "/reg:32"):
        done = WINE.wine("reg", "query", key, view, check=False)
        if done.returncode == 0:
            values = {}
            for line in done.stdout.splitlines():
                match = re.match(r"\s+(\S+)\s+REG_\w+\s+(.*)$", line)
                if match:
                    values[match.group(1)] = match.group(2).strip()
            return values
    return None


def start_menu_entries():
    found = []
    for folder in (r"C:\ProgramData\Microsoft\Windows\Start Menu\Programs",
                   r"C:\users\%USERNAME%\AppData\Roaming\Microsoft\Windows\Start Menu\Programs"):
        root = unix_path(folder.replace("%USERNAME%", os.environ.get("USER", "root")))
        for directory, _, files in os.walk(root):
            found += [os.path.join(directory, name) for name in files if name.endswith(".lnk")]
    return found


def wait_until(condition, what, seconds=WAIT_SECONDS):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if condition():
            return
        time.sleep(0.2)
    raise AssertionError(f"{what} within {seconds} s")


class Packages(unittest.TestCase):
    def test_zip_holds_the_program(self):
        with zipfile.ZipFile(ARGS.zip) as archive:
            names = [name.split("/", 1)[-1] for name in archive.namelist()]
        self.assertIn("quillet.exe", names)

    def test_silent_install_start_and_uninstall(self):
        self.assertIsNone(registry_values(UNINSTALL_KEY), "installed before the test")
        WINE.wine(ARGS.installer, "/S")
        program = os.path.join(unix_path(INSTALL_DIR), "quillet.exe")
        # The installer returns when its work is done; give the file system a moment.
        wait_until(lambda: os.path.isfile(program), f"no {program}")

        # The installed-programs entry: name, version, uninstaller, icon.
        entry = registry_values(UNINSTALL_KEY)
        self.assertIsNotNone(entry, "no entry in the installed programs list")
        self.assertEqual(entry.get("DisplayName"), "Morvane")
        self.assertEqual(entry.get("DisplayVersion"), ARGS.version)
        self.assertIn("Uninstall.exe", entry.get("UninstallString", ""))
        self.assertIn("quillet.exe", entry.get("DisplayIcon", ""))

        # The Start-menu entry.
        entries = start_menu_entries()
        self.assertTrue(any(os.path.basename(path) == "Morvane.lnk" for path in entries), entries)

        # The installed program shows its window; Alt+F4 ends it.
        self.assertEqual(WINE.visible(MAIN_TITLE), [])
        started = WINE.start(INSTALL_DIR + r"\quillet.exe")
        try:
            window = WINE.wait_for(MAIN_TITLE)
            WINE.focus(window)
            WINE.xdotool("key", "alt+F4")
            self.assertEqual(started.wait(timeout=WAIT_SECONDS), 0)
        finally:
            WINE.end(started, "quillet.exe")

        # The uninstaller (it runs on from a copy of itself) removes it all.
        uninstaller = entry["UninstallString"].strip('"')
        WINE.wine(uninstaller, "/S")
        wait_until(lambda: not os.path.exists(program), "quillet.exe was not removed")
        wait_until(lambda: registry_values(UNINSTALL_KEY) is None,
                   "the installed-programs entry stayed")
        wait_until(lambda: not any(os.path.basename(path) == "Morvane.lnk"
                                   for path in start_menu_entries()),
                   "the Start-menu entry stayed")


def main():
    global ARGS, WINE
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--emulator", required=True)
    parser.add_argument("--installer", required=True)
    parser.add_argument("--zip", required=True)
    parser.add_argument("--xdotool", required=True)
    ARGS, rest = parser.parse_known_args()
    match = re.search(r"quillet-([0-9.]+)-win64\.exe$", ARGS.installer)
    ARGS.version = match.group(1) if match else ""
    require_wine_environment()
    WINE = WineSession(ARGS.emulator, ARGS.xdotool, WAIT_SECONDS)
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
