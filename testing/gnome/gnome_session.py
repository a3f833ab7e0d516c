"""A user at GNOME's headless shell (scripts/gnome-stack.sh), driven over its
private session bus: keys typed through mutter's RemoteDesktop interface,
windows, titles and focus read from the shell's Introspect interface, and the
bus watched for what the desktop does (the shell's key grabs, portal sessions).

The environment of scripts/gnome-stack.sh names the stack: GNOME_BUS,
GNOME_RUNTIME, GNOME_WAYLAND, GNOME_DISPLAY, GNOME_XAUTHORITY.
"""
import os
import subprocess
import sys
import threading
import time

import dbus
import dbus.mainloop.glib
from gi.repository import GLib

# The keysyms the tests type.
KEYS = {
    "Shift": 0xFFE1, "Control": 0xFFE3, "Alt": 0xFFE9, "Escape": 0xFF1B, "Return": 0xFF0D,
    "Tab": 0xFF09, "space": 0x20, "F2": 0xFFBF, "Insert": 0xFF63, "Delete": 0xFFFF,
    "F4": 0xFFC1, "F9": 0xFFC6, "Super": 0xFFEB,
}

# Introspect and Screenshot answer only these well-known names (or their owners).
# This one is also the GTK portal backend's name, which GNOME's portal
# configuration lists: a frontend started while the user holds it asks the
# holder for its properties before it takes its own name (GnomeUser answers).
INTROSPECT_NAME = "org.freedesktop.impl.portal.desktop.gtk"


def require_gnome_environment():
    for name in ("GNOME_BUS", "GNOME_RUNTIME", "GNOME_DISPLAY", "GNOME_XAUTHORITY"):
        if not os.environ.get(name):
            sys.exit(f"{name} is not set (scripts/gnome-stack.sh sets it)")


class BusWatch:
    """dbus-monitor on the stack's bus: every method call and signal, one
    line each, kept for the tests to look for."""

    def __init__(self, address):
        self._lines = []
        self._lock = threading.Lock()
        self._process = subprocess.Popen(
            ["dbus-monitor", "--address", address, "--monitor", "--profile"],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, errors="replace")
        self._thread = threading.Thread(target=self._read, daemon=True)
        self._thread.start()
        # The monitor is up once its own Hello shows.
        self.wait_for(lambda line: "\tHello" in line or "Hello" in line, 10, start=0)

    def _read(self):
        for line in self._process.stdout:
            with self._lock:
                self._lines.append(line.rstrip("\n"))

    def mark(self):
        """A position: later waits look only at what came after it."""
        with self._lock:
            return len(self._lines)

    def seen(self, start, predicate):
        with self._lock:
            return [line for line in self._lines[start:] if predicate(line)]

    def wait_for(self, predicate, seconds, start):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            found = self.seen(start, predicate)
            if found:
                return found
            time.sleep(0.02)
        return []

    def close(self):
        self._process.terminate()
        self._process.wait(5)


def member_is(*members):
    """A predicate on dbus-monitor --profile lines: a call or signal of one of `members`."""
    def predicate(line):
        fields = line.split("\t")
        return len(fields) >= 7 and fields[0] in ("mc", "sig") and fields[-1] in members
    return predicate


class GnomeUser:
    """The keyboard and the eyes of a user of the headless shell."""

    def __init__(self):
        require_gnome_environment()
        # The connection is served by a main loop of its own: a frontend that
        # starts later (on demand) sees INTROSPECT_NAME owned and waits for the
        # holder's answer; unanswered, it would still wait when the bus's
        # activation bound (25 s) ends it, and the portal never comes up. Served,
        # every call gets the bus library's "no such method" error at once.
        dbus.mainloop.glib.threads_init()
        self._loop = GLib.MainLoop()
        threading.Thread(target=self._loop.run, daemon=True).start()
        self.bus = dbus.bus.BusConnection(os.environ["GNOME_BUS"],
                                          mainloop=dbus.mainloop.glib.DBusGMainLoop())
        if self.bus.request_name(INTROSPECT_NAME,
                                 dbus.bus.NAME_FLAG_DO_NOT_QUEUE) != dbus.bus.REQUEST_NAME_REPLY_PRIMARY_OWNER:
            raise RuntimeError(f"cannot own {INTROSPECT_NAME} on the stack's bus")
        self.introspect = dbus.Interface(
            self.bus.get_object("org.gnome.Shell", "/org/gnome/Shell/Introspect"),
            "org.gnome.Shell.Introspect")
        remote = dbus.Interface(
            self.bus.get_object("org.gnome.Mutter.RemoteDesktop", "/org/gnome/Mutter/RemoteDesktop"),
            "org.gnome.Mutter.RemoteDesktop")
        path = remote.CreateSession()
        self.session = dbus.Interface(self.bus.get_object("org.gnome.Mutter.RemoteDesktop", path),
                                      "org.gnome.Mutter.RemoteDesktop.Session")
        self.session.Start()
        # Headless mutter's seat has no keyboard until a remote session has used
        # its virtual devices once; the session stays open for the whole run.
        self.session.NotifyKeyboardKeysym(dbus.UInt32(KEYS["Shift"]), True)
        self.session.NotifyKeyboardKeysym(dbus.UInt32(KEYS["Shift"]), False)
        self.session.NotifyPointerMotionRelative(0.0, 0.0)
        self.shell = self.bus.get_object("org.gnome.Shell", "/org/gnome/Shell")
        self._keyboard_ready()

    def overview_active(self):
        return bool(self.shell.Get("org.gnome.Shell", "OverviewActive",
                                   dbus_interface="org.freedesktop.DBus.Properties"))

    def _toggle_overview_until(self, keys, active, seconds):
        """Presses `keys` (a key name, or a combination's) until the overview's
        state is `active`."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            self.key(*((keys,) if isinstance(keys, str) else keys))
            if self.wait(lambda: self.overview_active() == active, 0.3):
                return True
        return False

    def _keyboard_ready(self):
        """Waits until the seat's keyboard answers, and leaves the overview (the
        shell starts in it): the virtual keyboard comes up some time after its
        first use, and keys sent before are lost. The overview's state is the
        barrier: Escape leaves it, the Super key opens it.
        Super+A (the shell's application view, in the overview) is one of the
        shell's key bindings, which run only once its start-up has ended (the
        stack waits for that): the overview opened with it, then closed, shows
        that the shell runs its bindings, the keys it grabs for others among
        them."""
        if not self.overview_active():
            if not self._toggle_overview_until("Super", True, 10):
                raise RuntimeError("the shell's keyboard does not answer")
        if not self._toggle_overview_until("Escape", False, 10):
            raise RuntimeError("the shell's overview does not close")
        if not self._toggle_overview_until(("Super", "a"), True, 10):
            raise RuntimeError("the shell runs no key binding: Super+A does not open the "
                               "overview (has its start-up ended?)")
        if not self._toggle_overview_until("Escape", False, 10):
            raise RuntimeError("the shell's overview does not close")

    def close(self):
        try:
            self.session.Stop()
        except dbus.DBusException:
            pass
        self.bus.close()
        self._loop.quit()

    # ---- Keys ----

    def key(self, *names):
        """Presses the keys named (a combination: modifiers first), then lets
        them go in reverse order."""
        syms = [KEYS[n] if n in KEYS else ord(n) for n in names]
        for sym in syms:
            self.session.NotifyKeyboardKeysym(dbus.UInt32(sym), True)
        for sym in reversed(syms):
            self.session.NotifyKeyboardKeysym(dbus.UInt32(sym), False)

    def type(self, text):
        for c in text:
            self.key(c)

    def screenshot(self, path):
        """A picture of the whole screen in `path` (PNG), for failure reports."""
        shot = dbus.Interface(self.bus.get_object("org.gnome.Shell.Screenshot",
                                                  "/org/gnome/Shell/Screenshot"),
                              "org.gnome.Shell.Screenshot")
        return bool(shot.Screenshot(False, False, path)[0])

    # ---- Windows ----

    def windows(self):
        """The shell's windows: dicts with title, app-id, client-type, has-focus."""
        found = []
        for _, props in self.introspect.GetWindows().items():
            found.append({str(k): (v if isinstance(v, (bool, dbus.Boolean)) else str(v))
                          for k, v in props.items()})
        return found

    def titles(self):
        return [w.get("title", "") for w in self.windows()]

    def focused(self):
        """The title of the window with the focus, or None."""
        for w in self.windows():
            if w.get("has-focus"):
                return w.get("title", "")
        return None

    def x11_focus(self):
        """The name of the window that has the keyboard focus on Xwayland (Xwayland's own
        answer; the shell's lags behind it, or runs ahead of it, while the focus moves)."""
        done = subprocess.run(["xdotool", "getwindowfocus", "getwindowname"],
                              env=x11_environment(), capture_output=True, text=True,
                              timeout=10, check=False)
        return done.stdout.strip() if done.returncode == 0 else None

    def wait(self, predicate, seconds=10, interval=0.02):
        deadline = time.monotonic() + seconds
        while True:
            value = predicate()
            if value or time.monotonic() > deadline:
                return value
            time.sleep(interval)

    def wait_window(self, title, seconds=10):
        return self.wait(lambda: title in self.titles(), seconds)

    def wait_gone(self, title, seconds=10):
        return self.wait(lambda: title not in self.titles(), seconds)

    def wait_focus(self, title, seconds=10, x11=False):
        """Waits until the window titled `title` has the focus; for an X11
        window (`x11`) also until Xwayland sends it the keys."""
        return self.wait(lambda: self.focused() == title and
                         (not x11 or self.x11_focus() == title), seconds)


def client_environment(kind):
    """The environment of a program started as a Wayland client (kind
    "wayland") or as an X11 client of Xwayland ("x11") of the stack."""
    env = {k: v for k, v in os.environ.items()
           if k not in ("DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "QT_QPA_PLATFORM",
                        "QT_IM_MODULE")}
    env.update(DBUS_SESSION_BUS_ADDRESS=os.environ["GNOME_BUS"],
               XDG_RUNTIME_DIR=os.environ["GNOME_RUNTIME"], XDG_SESSION_TYPE="wayland",
               XDG_CURRENT_DESKTOP="GNOME")
    if kind == "wayland":
        env.update(WAYLAND_DISPLAY=os.environ.get("GNOME_WAYLAND", "gnome-wayland"),
                   QT_QPA_PLATFORM="wayland")
    else:
        env.update(DISPLAY=os.environ["GNOME_DISPLAY"],
                   XAUTHORITY=os.environ["GNOME_XAUTHORITY"], QT_QPA_PLATFORM="xcb")
    return env


def x11_environment():
    """An X11 client of the stack's Xwayland."""
    env = dict(os.environ)
    env.update(DISPLAY=os.environ["GNOME_DISPLAY"], XAUTHORITY=os.environ["GNOME_XAUTHORITY"])
    env.pop("WAYLAND_DISPLAY", None)
    return env
