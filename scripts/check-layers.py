#!/usr/bin/env python3
"""Fails when a source file includes across the layers the wrong way.

Layers, each a folder: literal < platform < platform/hotkeys (the hot key
service) < its backends platform/hotkeys/x11, portal and win32, each on its own
< platform/hotkeys/native (the platform's own choice among them, which only
app/ sees); platform/hotkeys < platform/qt; platform/hotkeys < hotkeys < ui <
app (ui also sees literal and platform/qt). Only tests, testing/ and bench/
name a backend: the program reaches one through the native choice and the
service. A folder's tests/ may include its own layer and what is below it,
every backend, their own tests folder, and testing/; testing/ and bench/ may
include every layer. Includes name
their layer ("platform/qt/Dialogs.h"). Only platform/qt, ui and app (with their
tests), testing/ and bench/ include Qt; only the X11 code below includes xcb.
Prints one line per fault; exit status 1 when there is any.
"""
import re
import subprocess
import sys

HOTKEY_SERVICE = {"literal", "platform", "platform/hotkeys"}
HOTKEY_BACKENDS = {"platform/hotkeys/x11", "platform/hotkeys/portal", "platform/hotkeys/win32"}
# The platform's own backend, made where the program is assembled.
NATIVE_CHOICE = "platform/hotkeys/native"
BELOW = {
    "literal": {"literal"},
    "platform": {"literal", "platform"},
    "platform/hotkeys": HOTKEY_SERVICE,
    **{backend: HOTKEY_SERVICE | {backend} for backend in HOTKEY_BACKENDS},
    NATIVE_CHOICE: HOTKEY_SERVICE | HOTKEY_BACKENDS | {NATIVE_CHOICE},
    "platform/qt": HOTKEY_SERVICE | {"platform/qt"},
    "hotkeys": HOTKEY_SERVICE | {"hotkeys"},
}
BELOW["ui"] = BELOW["platform/qt"] | BELOW["hotkeys"] | {"ui"}
BELOW["app"] = BELOW["ui"] | {NATIVE_CHOICE, "app"}
BELOW["testing"] = BELOW["app"] | HOTKEY_BACKENDS | {"testing"}
BELOW["bench"] = BELOW["testing"] | {"bench"}
QT_LAYERS = {"platform/qt", "ui", "app", "testing", "bench"}
# The tests of a layer may name any backend; the Linux choice's tests see it.
TESTS_ALSO_SEE = {"platform/hotkeys/native/tests/": {NATIVE_CHOICE}}
# The X11 hot key backend, the watch on Qt's native X events, the activation
# of our window on a later start's request, the X test
# support, and the benchmark's bare X client.
XCB_FILES = re.compile(r"^(platform/hotkeys/x11/|platform/qt/(WindowDestroyWatch|SessionRequests|KeyboardFocus)\.cpp$"
                       r"|testing/X|bench/(startup_watch|prompt_floor)\.cpp$)")
# Written by the build: the compiled form description, the version header.
GENERATED = re.compile(r"^(ui_\w+\.h|quillet_version\.h)$")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


def layer_of(path):
    """The longest layer folder that holds `path`, or None."""
    found = [layer for layer in BELOW if path.startswith(layer + "/")]
    return max(found, key=len) if found else None


def main():
    files = subprocess.run(["git", "ls-files", "*.cpp", "*.h"], capture_output=True,
                           text=True, check=True).stdout.split()
    faults = []
    for path in files:
        layer = layer_of(path)
        if layer is None:
            continue
        allowed = set(BELOW[layer])
        tests = re.match(r"^(.*?/tests/)", path)
        if tests:
            allowed.add("testing")
            allowed |= HOTKEY_BACKENDS
            allowed |= TESTS_ALSO_SEE.get(tests.group(1), set())
        with open(path, encoding="utf-8") as source:
            for number, line in enumerate(source, 1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                quote, name = match.groups()
                where = f"{path}:{number}: {name}"
                if quote == '"':
                    target = layer_of(name)
                    if target is None:
                        if not GENERATED.match(name):
                            faults.append(f"{where}: names no layer")
                    elif "/tests/" in name and not (tests and name.startswith(tests.group(1))):
                        faults.append(f"{where}: another folder's tests")
                    elif target not in allowed:
                        faults.append(f"{where}: {target} is not below {layer}")
                elif re.match(r"^Q[A-Za-z]*(/|$)", name) and layer not in QT_LAYERS:
                    faults.append(f"{where}: Qt in {layer}")
                elif name.startswith("xcb/") and not XCB_FILES.match(path):
                    faults.append(f"{where}: xcb outside the X11 code")
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
