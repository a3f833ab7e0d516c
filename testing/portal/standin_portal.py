#!/usr/bin/python3
"""A stand-in for the desktop's GlobalShortcuts portal, for tests on a private bus.

Two roles:
  frontend  owns org.freedesktop.portal.Desktop and serves
            org.freedesktop.portal.GlobalShortcuts the way the portal documents
            it: requests and sessions at their documented paths, answers through
            org.freedesktop.portal.Request.Response, Activated/Deactivated for a
            session, Closed on the session object.
  impl      owns a desktop backend name and serves
            org.freedesktop.impl.portal.GlobalShortcuts, for Debian's real
            xdg-desktop-portal frontend to use.

Either way a control object (io.github.quillet.PortalControl at
/io/github/quillet/PortalControl) tells it how to answer the next binds, makes
it activate a shortcut or close a session, and reports what clients did.

As the real frontend does, the frontend role sends Response, Activated,
Deactivated and Closed to the client alone (unicast signals), and gives
`session_handle` as a string.

Where the desktop reads the shortcuts (--shortcuts-from):
  bind    from BindShortcuts only, as documented and as newer desktops do
          (CreateSession's `shortcuts` option is ignored);
  create  from CreateSession's `shortcuts` option only, as Plasma 5.27 does: its
          BindShortcuts ignores the list it is given and answers 0 with the
          shortcuts of CreateSession (none when CreateSession had none).

How the desktop answers, as the real stacks were seen to (steered through
the control object, or from the start with the options below):
  app id required   CreateSession from a client that registered no app id
                    fails with org.freedesktop.portal.Error.NotAllowed, as
                    xdg-desktop-portal 1.22 does;
  consent           the first bind of an app id waits for the user's answer
                    in a dialog (AnswerConsent): OK binds, Cancel answers 1,
                    and after a Cancel every later bind of that app id
                    answers 0 with every id and an empty trigger, binding
                    nothing and asking nothing, as Plasma 6.7 does;
  hyprland          reads only the descriptions and answers 0 at once with
                    every id and an empty trigger: nothing is bound until the
                    user binds the ids in Hyprland's config;
  held sessions     a session path that was ever created before, by this
                    process or by an earlier one that wrote it to the
                    --held-sessions FILE, is refused (CreateSession answers
                    2), as Plasma 5.27's backend still holds the session of a
                    frontend that restarted;
  late              CreateSession answers after a delay; --start-delay MS
                    waits before taking the bus name (a service that starts
                    slowly when the bus activates it).

A key held down (Key): Activated when it goes down and again at each repeat
of the keyboard, then one Deactivated when it is let go, as Plasma 5.27 and
6.3 (kglobalaccel on X) and GNOME 48 (mutter) were seen to send; a tap is
Activated then Deactivated. Stamps are milliseconds of CLOCK_MONOTONIC;
with --desktop kde a Deactivated carries its key's last Activated stamp, as
Plasma's does.

Options: --role frontend|impl, --name NAME (impl only), --no-interface (the
Desktop object without GlobalShortcuts), --registry (also serve
org.freedesktop.host.portal.Registry), --shortcuts-from bind|create, --ready
FILE (written once the name is owned), --require-app-id, --consent,
--desktop hyprland|kde, --held-sessions FILE, --start-delay MS.
"""

import argparse
import sys
import time

import dbus
import dbus.lowlevel
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

DESKTOP_PATH = "/org/freedesktop/portal/desktop"
CONTROL_PATH = "/io/github/quillet/PortalControl"
CONTROL_IFACE = "io.github.quillet.PortalControl"
SHORTCUTS_IFACE = "org.freedesktop.portal.GlobalShortcuts"
IMPL_SHORTCUTS_IFACE = "org.freedesktop.impl.portal.GlobalShortcuts"
REQUEST_IFACE = "org.freedesktop.portal.Request"
SESSION_IFACE = "org.freedesktop.portal.Session"
IMPL_SESSION_IFACE = "org.freedesktop.impl.portal.Session"
REGISTRY_IFACE = "org.freedesktop.host.portal.Registry"
PROPS_IFACE = "org.freedesktop.DBus.Properties"


def sender_element(unique_name):
    return unique_name.lstrip(":").replace(".", "_")


def unicast(bus, destination, path, interface, member, signature, *args):
    """A signal sent to `destination` alone, as the real frontend sends its
    signals to the client they concern."""
    message = dbus.lowlevel.SignalMessage(path, interface, member)
    message.set_destination(destination)
    if signature:
        message.append(*args, signature=signature)
    bus.send_message(message)


def shortcut_list(entries):
    """a(sa{sv}) from [(id, description, trigger)]."""
    result = dbus.Array(signature="(sa{sv})")
    for sid, description, trigger in entries:
        result.append(dbus.Struct((sid, dbus.Dictionary(
            {"description": description, "trigger_description": trigger}, signature="sv"))))
    return result


# Malformed answers a test can ask for (SetMalformedAnswer): signature and
# arguments of the Response, by name.
MALFORMED = {
    # No arguments at all.
    "empty-body": ("", ()),
    # The code alone, without the results.
    "code-only": ("u", (dbus.UInt32(0),)),
    # The code as a string and the results as a list.
    "wrong-types": ("sas", ("0", dbus.Array(["shortcuts"], signature="s"))),
    # A session handle that is a number.
    "handle-number": ("ua{sv}", (dbus.UInt32(0), dbus.Dictionary(
        {"session_handle": dbus.UInt32(7)}, signature="sv"))),
    # A session handle that is no object path.
    "handle-not-a-path": ("ua{sv}", (dbus.UInt32(0), dbus.Dictionary(
        {"session_handle": dbus.String("session 7")}, signature="sv"))),
    # Shortcuts as a list of names instead of (id, details).
    "shortcuts-wrong-type": ("ua{sv}", (dbus.UInt32(0), dbus.Dictionary(
        {"shortcuts": dbus.Array(["f2", "insert", "delete"], signature="s")}, signature="sv"))),
    # Shortcuts the client never asked for.
    "ids-never-asked": ("ua{sv}", (dbus.UInt32(0), dbus.Dictionary(
        {"shortcuts": shortcut_list([("f9", "", "F9"), ("kp_add", "", "KP_Add")])},
        signature="sv"))),
}


class SessionBase(dbus.service.Object):
    """A session object at its handle; Close from the client ends it."""

    def __init__(self, portal, handle, owner, app_id):
        super().__init__(portal.bus, handle)
        self.portal = portal
        self.handle = handle
        self.owner = owner
        self.app_id = app_id
        self.bind_count = 0
        self.created_shortcuts = []  # CreateSession's `shortcuts` option, when read
        self.shortcuts = []  # [(id, description, preferred_trigger)] of the last bind
        self.bound = []  # ids bound by the last successful bind
        self.parent_window = ""  # the parent window the last bind named
        self.open = True
        self.closed_by_client = False

    def end(self):
        if self.open:
            self.open = False
            self.remove_from_connection()


class Session(SessionBase):
    """A session as the portal frontend shows it to its client."""

    @dbus.service.method(SESSION_IFACE, in_signature="", out_signature="")
    def Close(self):
        self.closed_by_client = True
        self.end()

    @dbus.service.signal(SESSION_IFACE, signature="a{sv}")
    def Closed(self, details):
        pass

    def close_from_desktop(self):
        unicast(self.portal.bus, self.owner, self.handle, SESSION_IFACE, "Closed", "a{sv}",
                dbus.Dictionary({}, signature="sv"))
        self.end()


class ImplSession(SessionBase):
    """The desktop backend's side of a session, which the frontend closes."""

    @dbus.service.method(IMPL_SESSION_IFACE, in_signature="", out_signature="")
    def Close(self):
        self.closed_by_client = True
        self.end()

    @dbus.service.signal(IMPL_SESSION_IFACE, signature="")
    def Closed(self):
        pass

    def close_from_desktop(self):
        self.Closed()
        self.end()


class Request(dbus.service.Object):
    def __init__(self, bus, path, client):
        super().__init__(bus, path)
        self.bus = bus
        self.path = path
        self.client = client

    def respond(self, signature, *args):
        unicast(self.bus, self.client, self.path, REQUEST_IFACE, "Response", signature, *args)

    @dbus.service.method(REQUEST_IFACE, in_signature="", out_signature="")
    def Close(self):
        self.remove_from_connection()


class Portal(dbus.service.Object):
    def __init__(self, bus, with_interface, with_registry, shortcuts_from):
        super().__init__(bus, DESKTOP_PATH)
        self.bus = bus
        self.with_interface = with_interface
        self.with_registry = with_registry
        self.shortcuts_from = shortcuts_from
        self.malformed = {}  # "create" / "bind" -> name in MALFORMED, for the next answer
        self.pending = []  # request paths not answered yet
        self.sessions = []
        self.registered = []  # app ids given to Registry.Register, with their callers
        self.bind_response = 0
        self.bind_limit = -1  # bind only the first N shortcuts; -1: all
        self.bind_triggers = {}  # id -> trigger description the "user" chose
        self.create_response = 0
        self.bind_delay_ms = 0  # how long the answer to a bind takes
        # A refusing answer still binds and carries the shortcuts (GNOME 48.0
        # answers 2 so after binding).
        self.refusal_carries = False
        self.registry_refusal = ""  # Registry.Register fails with this message
        self.register_delay_ms = 0  # how long Registry.Register takes
        self.create_silent = False  # CreateSession never replies
        self.silent_calls = []  # the replies kept back
        self.create_delay_ms = 0  # how long the answer to CreateSession takes
        self.app_id_required = False  # CreateSession without an app id: NotAllowed
        self.consent = False  # the first bind of an app id asks the user
        self.consent_answers = {}  # app id -> True (OK) / False (Cancel)
        self.consent_waiting = []  # binds waiting for the user's answer
        self.desktop = ""  # "hyprland": answers as Hyprland's portal; "kde": stamps as Plasma
        self.key_stamps = {}  # session -> id -> the stamp of its last Activated
        self.refuse_held = False  # refuse session paths created before
        self.held_sessions = set()  # session paths ever created
        self.held_file = ""  # where they are kept across restarts

    # ---- Properties ----

    @dbus.service.method(PROPS_IFACE, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        props = self._props(interface)
        if name not in props:
            raise dbus.exceptions.DBusException(
                "No such property %s.%s" % (interface, name),
                name="org.freedesktop.DBus.Error.UnknownProperty" if props
                else "org.freedesktop.DBus.Error.UnknownInterface")
        return props[name]

    @dbus.service.method(PROPS_IFACE, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return dbus.Dictionary(self._props(interface), signature="sv")

    def _props(self, interface):
        if self.with_interface and interface in (SHORTCUTS_IFACE, IMPL_SHORTCUTS_IFACE):
            return {"version": dbus.UInt32(1)}
        return {}

    # ---- Shortcut binding, shared by both roles ----

    @staticmethod
    def _read_shortcuts(shortcuts):
        return [(str(i), str(o.get("description", "")), str(o.get("preferred_trigger", "")))
                for i, o in shortcuts]

    def _created(self, session, options):
        """CreateSession's options: where the desktop reads shortcuts from them."""
        if self.shortcuts_from == "create":
            session.created_shortcuts = self._read_shortcuts(options.get("shortcuts", []))

    def _bind(self, session, shortcuts, parent_window):
        session.bind_count += 1
        if self.shortcuts_from == "create":
            session.shortcuts = list(session.created_shortcuts)
        else:
            session.shortcuts = self._read_shortcuts(shortcuts)
        session.parent_window = str(parent_window)
        if session.bind_count > 1:
            # A session binds once, as the desktops do.
            return 2, {}
        return self._bind_answer(session)

    def _nothing_bound(self, session):
        """0 with every id and an empty trigger: listed, yet nothing bound."""
        session.bound = []
        return 0, {"shortcuts": shortcut_list(
            [(sid, description, "") for sid, description, _ in session.shortcuts])}

    def _bind_answer(self, session):
        if self.desktop == "hyprland":
            return self._nothing_bound(session)
        if self.consent and self.consent_answers.get(session.app_id) is False:
            return self._nothing_bound(session)
        if self.bind_response != 0 and not self.refusal_carries:
            return self.bind_response, {}
        granted = session.shortcuts
        if self.bind_limit >= 0:
            granted = granted[:self.bind_limit]
        session.bound = [s[0] for s in granted]
        result = shortcut_list([(sid, description, self.bind_triggers.get(sid, trigger))
                                for sid, description, trigger in granted])
        return self.bind_response, {"shortcuts": result}

    def _hold(self, handle):
        """Records a created session path; False when it was held already and
        held paths are refused."""
        refused = self.refuse_held and handle in self.held_sessions
        if handle not in self.held_sessions:
            self.held_sessions.add(handle)
            if self.held_file:
                with open(self.held_file, "a") as held:
                    held.write(handle + "\n")
        return not refused

    def _app_id(self, sender):
        return next((a for a, who in reversed(self.registered) if who == sender), "")

    def _session(self, handle):
        for s in self.sessions:
            if s.handle == str(handle):
                return s
        return None

    # ---- Registry (portals from 1.20 on) ----

    @dbus.service.method(REGISTRY_IFACE, in_signature="sa{sv}", out_signature="",
                         sender_keyword="sender", async_callbacks=("reply", "error"))
    def Register(self, app_id, options, sender=None, reply=None, error=None):
        if not self.with_registry:
            error(dbus.exceptions.DBusException(
                "No such interface", name="org.freedesktop.DBus.Error.UnknownMethod"))
            return
        if self.registry_refusal:
            error(dbus.exceptions.DBusException(
                self.registry_refusal, name="org.freedesktop.portal.Error.Failed"))
            return

        def register():
            self.registered.append((str(app_id), sender))
            reply()
            return False
        # A slow Registry: the client must wait for it before CreateSession.
        if self.register_delay_ms > 0:
            GLib.timeout_add(self.register_delay_ms, register)
        else:
            register()

    def activate(self, session, shortcut_id, millis, deactivate=True):
        """Activated (then Deactivated), as for a key tapped. Returns
        CLOCK_MONOTONIC in ns just after Activated was handed to the
        connection."""
        self.emit(session, "Activated", shortcut_id, millis)
        sent = time.monotonic_ns()
        if deactivate:
            self.emit(session, "Deactivated", shortcut_id, millis)
        return sent

    def key(self, session, shortcut_id, down):
        """The key of `shortcut_id` going down or repeating (Activated alone)
        or let go (Deactivated alone), as the real desktops send a key held
        down: Activated again at each repeat of the keyboard, then one
        Deactivated. Stamped in milliseconds of CLOCK_MONOTONIC; Plasma's
        Deactivated carries the stamp of the key's last Activated, GNOME's
        the moment it was let go."""
        now = time.monotonic_ns() // 1000000
        last = self.key_stamps.setdefault(session.handle, {})
        if down:
            last[shortcut_id] = now
            self.emit(session, "Activated", shortcut_id, now)
        else:
            stamp = last.pop(shortcut_id, now) if self.desktop == "kde" else now
            self.emit(session, "Deactivated", shortcut_id, stamp)


class FrontendPortal(Portal):
    """org.freedesktop.portal.GlobalShortcuts, as applications see it."""

    def _request(self, sender, options):
        token = str(options.get("handle_token", "t%d" % len(self.sessions)))
        path = "%s/request/%s/%s" % (DESKTOP_PATH, sender_element(sender), token)
        return Request(self.bus, path, sender)

    def _respond_later(self, request, response, results, delay_ms=0, which=""):
        malformed = self.malformed.pop(which, None)
        self.pending.append(request.path)

        def respond():
            if request.path in self.pending:
                self.pending.remove(request.path)
            if malformed is not None:
                signature, args = MALFORMED[malformed]
                request.respond(signature, *args)
            else:
                request.respond("ua{sv}", dbus.UInt32(response),
                                dbus.Dictionary(results, signature="sv"))
            request.remove_from_connection()
            return False
        if delay_ms > 0:
            GLib.timeout_add(delay_ms, respond)
        else:
            GLib.idle_add(respond)

    @dbus.service.method(SHORTCUTS_IFACE, in_signature="a{sv}", out_signature="o",
                         sender_keyword="sender", async_callbacks=("reply", "error"))
    def CreateSession(self, options, sender=None, reply=None, error=None):
        if not self.with_interface:
            error(dbus.exceptions.DBusException(
                "No such interface", name="org.freedesktop.DBus.Error.UnknownMethod"))
            return
        if self.create_silent:
            self.silent_calls.append((reply, error))  # never answered
            return
        if self.app_id_required and not self._app_id(sender):
            error(dbus.exceptions.DBusException(
                "An app id is required", name="org.freedesktop.portal.Error.NotAllowed"))
            return
        reply(self._create_session(options, sender))

    def _create_session(self, options, sender):
        request = self._request(sender, options)
        token = str(options.get("session_handle_token", "s%d" % len(self.sessions)))
        handle = "%s/session/%s/%s" % (DESKTOP_PATH, sender_element(sender), token)
        if self.create_response == 0 and self._hold(handle):
            session = Session(self, handle, sender, self._app_id(sender))
            self._created(session, options)
            self.sessions.append(session)
            self._respond_later(request, 0, {"session_handle": dbus.String(handle)},
                                self.create_delay_ms, which="create")
        else:
            self._respond_later(request, self.create_response or 2, {}, self.create_delay_ms,
                                which="create")
        return request._object_path

    @dbus.service.method(SHORTCUTS_IFACE, in_signature="oa(sa{sv})sa{sv}", out_signature="o",
                         sender_keyword="sender")
    def BindShortcuts(self, session_handle, shortcuts, parent_window, options, sender=None):
        self._require_interface()
        session = self._session(session_handle)
        if session is None or not session.open or session.owner != sender:
            raise dbus.exceptions.DBusException(
                "Invalid session", name="org.freedesktop.DBus.Error.AccessDenied")
        request = self._request(sender, options)
        if (self.consent and session.app_id not in self.consent_answers
                and session.bind_count == 0 and self.desktop != "hyprland"):
            # The dialog is up; the answer waits for the user.
            self.pending.append(request.path)
            self.consent_waiting.append((request, session, shortcuts, parent_window))
            return request._object_path
        response, results = self._bind(session, shortcuts, parent_window)
        self._respond_later(request, response, results, self.bind_delay_ms, which="bind")
        return request._object_path

    def answer_consent(self, accept):
        """The user's answer in the dialog, to every bind waiting for it."""
        waiting, self.consent_waiting = self.consent_waiting, []
        for request, session, shortcuts, parent_window in waiting:
            self.pending.remove(request.path)
            self.consent_answers[session.app_id] = bool(accept)
            if accept:
                response, results = self._bind(session, shortcuts, parent_window)
            else:
                session.bind_count += 1
                session.shortcuts = self._read_shortcuts(shortcuts)
                response, results = 1, {}
            self._respond_later(request, response, results, which="bind")
        return len(waiting)

    def _require_interface(self):
        if not self.with_interface:
            raise dbus.exceptions.DBusException(
                "No such interface", name="org.freedesktop.DBus.Error.UnknownMethod")

    def emit(self, session, member, shortcut_id, millis):
        """Activated or Deactivated, to the session's client alone."""
        unicast(self.bus, session.owner, DESKTOP_PATH, SHORTCUTS_IFACE, member, "osta{sv}",
                dbus.ObjectPath(session.handle), shortcut_id, dbus.UInt64(millis),
                dbus.Dictionary({}, signature="sv"))

    def change_shortcuts(self, session, triggers):
        """ShortcutsChanged for the session, to its client alone: each id of
        `triggers` listed with its trigger ("" : removed in the settings)."""
        unicast(self.bus, session.owner, DESKTOP_PATH, SHORTCUTS_IFACE, "ShortcutsChanged",
                "oa(sa{sv})", dbus.ObjectPath(session.handle), changed_list(triggers))


def changed_list(triggers):
    """The a(sa{sv}) of a ShortcutsChanged: each id with its trigger_description."""
    listed = dbus.Array(signature="(sa{sv})")
    for sid, trigger in triggers.items():
        listed.append(dbus.Struct((sid, dbus.Dictionary(
            {"trigger_description": dbus.String(trigger)}, signature="sv"))))
    return listed


class ImplPortal(Portal):
    """org.freedesktop.impl.portal.GlobalShortcuts, as the portal frontend sees a desktop."""

    @dbus.service.method(IMPL_SHORTCUTS_IFACE, in_signature="oosa{sv}", out_signature="ua{sv}")
    def CreateSession(self, handle, session_handle, app_id, options):
        if self.create_response != 0 or not self._hold(str(session_handle)):
            return dbus.UInt32(self.create_response or 2), dbus.Dictionary({}, signature="sv")
        session = ImplSession(self, str(session_handle), "", str(app_id))
        self._created(session, options)
        self.sessions.append(session)
        return dbus.UInt32(0), dbus.Dictionary({}, signature="sv")

    @dbus.service.method(IMPL_SHORTCUTS_IFACE, in_signature="ooa(sa{sv})sa{sv}",
                         out_signature="ua{sv}")
    def BindShortcuts(self, handle, session_handle, shortcuts, parent_window, options):
        session = self._session(session_handle)
        if session is None or not session.open:
            return dbus.UInt32(2), dbus.Dictionary({}, signature="sv")
        response, results = self._bind(session, shortcuts, parent_window)
        return dbus.UInt32(response), dbus.Dictionary(results, signature="sv")

    @dbus.service.method(IMPL_SHORTCUTS_IFACE, in_signature="oo", out_signature="ua{sv}")
    def ListShortcuts(self, handle, session_handle):
        session = self._session(session_handle)
        shortcuts = dbus.Array(signature="(sa{sv})")
        for sid in (session.bound if session else []):
            shortcuts.append(dbus.Struct((sid, dbus.Dictionary({}, signature="sv"))))
        return dbus.UInt32(0), {"shortcuts": shortcuts}

    @dbus.service.signal(IMPL_SHORTCUTS_IFACE, signature="osta{sv}")
    def Activated(self, session_handle, shortcut_id, timestamp, options):
        pass

    @dbus.service.signal(IMPL_SHORTCUTS_IFACE, signature="osta{sv}")
    def Deactivated(self, session_handle, shortcut_id, timestamp, options):
        pass

    @dbus.service.signal(IMPL_SHORTCUTS_IFACE, signature="oa(sa{sv})")
    def ShortcutsChanged(self, session_handle, shortcuts):
        pass

    def change_shortcuts(self, session, triggers):
        """To the frontend, which passes it on to the session's client."""
        self.ShortcutsChanged(dbus.ObjectPath(session.handle), changed_list(triggers))

    def emit(self, session, member, shortcut_id, millis):
        """To the frontend, which passes it on to the session's client."""
        getattr(self, member)(dbus.ObjectPath(session.handle), shortcut_id, dbus.UInt64(millis),
                              dbus.Dictionary({}, signature="sv"))


class Control(dbus.service.Object):
    """What the tests use to steer the stand-in and to read what happened."""

    def __init__(self, bus, portal, loop):
        super().__init__(bus, CONTROL_PATH)
        self.portal = portal
        self.loop = loop
        self.activated_sent = 0

    @dbus.service.method(CONTROL_IFACE, in_signature="uia{ss}", out_signature="")
    def SetBindAnswer(self, response, limit, triggers):
        """The next binds answer `response`; bind only the first `limit` (-1: all);
        report `triggers` (id -> trigger) as chosen by the user."""
        self.portal.bind_response = int(response)
        self.portal.bind_limit = int(limit)
        self.portal.bind_triggers = {str(k): str(v) for k, v in triggers.items()}

    @dbus.service.method(CONTROL_IFACE, in_signature="b", out_signature="")
    def SetRefusalCarriesShortcuts(self, carries):
        """A refusing bind answer still binds and carries the bound shortcuts."""
        self.portal.refusal_carries = bool(carries)

    @dbus.service.method(CONTROL_IFACE, in_signature="s", out_signature="")
    def SetRegistryRefusal(self, message):
        """Registry.Register fails with `message` ("": it succeeds)."""
        self.portal.registry_refusal = str(message)

    @dbus.service.method(CONTROL_IFACE, in_signature="s", out_signature="s")
    def ParentWindow(self, session_handle):
        """The parent window the last bind of the session named."""
        session = self._pick(session_handle, only_open=False)
        return session.parent_window if session else ""

    @dbus.service.method(CONTROL_IFACE, in_signature="u", out_signature="")
    def SetRegisterDelay(self, delay_ms):
        """Registry.Register answers `delay_ms` after the call."""
        self.portal.register_delay_ms = int(delay_ms)

    @dbus.service.method(CONTROL_IFACE, in_signature="b", out_signature="")
    def SetCreateSilent(self, silent):
        """CreateSession calls are never answered, not even with an error."""
        self.portal.create_silent = bool(silent)

    @dbus.service.method(CONTROL_IFACE, in_signature="u", out_signature="")
    def SetBindDelay(self, delay_ms):
        """The answers to the next binds come `delay_ms` after the call."""
        self.portal.bind_delay_ms = int(delay_ms)

    @dbus.service.method(CONTROL_IFACE, in_signature="u", out_signature="")
    def SetCreateAnswer(self, response):
        self.portal.create_response = int(response)

    @dbus.service.method(CONTROL_IFACE, in_signature="u", out_signature="")
    def SetCreateDelay(self, delay_ms):
        """The answers to the next CreateSession calls come `delay_ms` after the call."""
        self.portal.create_delay_ms = int(delay_ms)

    @dbus.service.method(CONTROL_IFACE, in_signature="b", out_signature="")
    def SetAppIdRequired(self, required):
        """CreateSession without a registered app id fails with NotAllowed."""
        self.portal.app_id_required = bool(required)

    @dbus.service.method(CONTROL_IFACE, in_signature="b", out_signature="")
    def SetConsent(self, ask):
        """The first bind of each app id asks the user (see AnswerConsent)."""
        self.portal.consent = bool(ask)

    @dbus.service.method(CONTROL_IFACE, in_signature="b", out_signature="u")
    def AnswerConsent(self, accept):
        """The user presses OK (true) or Cancel in the dialog; returns how many
        binds were waiting for it."""
        return dbus.UInt32(self.portal.answer_consent(accept))

    @dbus.service.method(CONTROL_IFACE, in_signature="", out_signature="u")
    def ConsentWaiting(self):
        """How many binds wait for the user's answer in the dialog."""
        return dbus.UInt32(len(self.portal.consent_waiting))

    @dbus.service.method(CONTROL_IFACE, in_signature="s", out_signature="")
    def SetDesktop(self, desktop):
        """"hyprland": answer as Hyprland's portal; "kde": stamp a key's
        Deactivated as Plasma does; "": as documented."""
        self.portal.desktop = str(desktop)

    @dbus.service.method(CONTROL_IFACE, in_signature="b", out_signature="")
    def SetRefuseHeldSessions(self, refuse):
        """A session path created before (see --held-sessions) is refused."""
        self.portal.refuse_held = bool(refuse)

    @dbus.service.method(CONTROL_IFACE, in_signature="ss", out_signature="t")
    def Activate(self, session_handle, shortcut_id):
        """Activated then Deactivated for `shortcut_id` on the session (empty: the
        newest open one, whatever it bound). Returns CLOCK_MONOTONIC in ns taken
        just before Activated was sent, 0 when there is no such session."""
        session = self._pick(session_handle)
        if session is None:
            return dbus.UInt64(0)
        stamp = time.monotonic_ns()
        self.activated_sent = self.portal.activate(session, shortcut_id, stamp // 1000000)
        return dbus.UInt64(stamp)

    @dbus.service.method(CONTROL_IFACE, in_signature="", out_signature="t")
    def ActivatedSent(self):
        """CLOCK_MONOTONIC in ns just after the last Activate's Activated was
        handed to the connection (what the stand-in's own sending took is the
        difference from Activate's stamp); 0 before any."""
        return dbus.UInt64(self.activated_sent)

    @dbus.service.method(CONTROL_IFACE, in_signature="sa{ss}", out_signature="b")
    def ChangeShortcuts(self, session_handle, triggers):
        """ShortcutsChanged for the session (empty: the newest open one), as
        the desktop's settings send it: each id with its trigger now ("" :
        removed). False when there is no such session."""
        session = self._pick(session_handle)
        if session is None:
            return False
        self.portal.change_shortcuts(session, {str(k): str(v) for k, v in triggers.items()})
        return True

    @dbus.service.method(CONTROL_IFACE, in_signature="ssu", out_signature="b")
    def Flood(self, session_handle, shortcut_id, count):
        """`count` Activated for `shortcut_id` on the session, sent at once."""
        session = self._pick(session_handle)
        if session is None:
            return False
        millis = time.monotonic_ns() // 1000000
        for _ in range(int(count)):
            self.portal.activate(session, shortcut_id, millis, deactivate=False)
        return True

    @dbus.service.method(CONTROL_IFACE, in_signature="ssb", out_signature="b")
    def Key(self, session_handle, shortcut_id, down):
        """The key of `shortcut_id` going down or repeating (`down`: Activated
        alone) or let go (Deactivated alone) on the session (empty: the newest
        open one); false when there is no such session."""
        session = self._pick(session_handle)
        if session is None:
            return False
        self.portal.key(session, str(shortcut_id), bool(down))
        return True

    @dbus.service.method(CONTROL_IFACE, in_signature="ss", out_signature="")
    def SetMalformedAnswer(self, which, name):
        """The next answer to `which` ("create" or "bind") is the malformed
        Response `name` (see MALFORMED)."""
        if name not in MALFORMED:
            raise dbus.exceptions.DBusException("no malformed answer " + name)
        self.portal.malformed[str(which)] = str(name)

    @dbus.service.method(CONTROL_IFACE, in_signature="", out_signature="as")
    def PendingRequests(self):
        """The request paths whose Response has not been sent yet."""
        return dbus.Array(self.portal.pending, signature="s")

    @dbus.service.method(CONTROL_IFACE, in_signature="s", out_signature="b")
    def CloseSession(self, session_handle):
        """Closes the session from the desktop's side, with Closed."""
        session = self._pick(session_handle)
        if session is None:
            return False
        session.close_from_desktop()
        return True

    @dbus.service.method(CONTROL_IFACE, in_signature="", out_signature="a(sssbbu)")
    def Sessions(self):
        """Every session: handle, app id, bound ids (comma-joined), open, closed by
        its client, number of binds."""
        return dbus.Array([dbus.Struct((s.handle, s.app_id, ",".join(s.bound), s.open,
                                        s.closed_by_client, dbus.UInt32(s.bind_count)))
                           for s in self.portal.sessions], signature="(sssbbu)")

    @dbus.service.method(CONTROL_IFACE, in_signature="s", out_signature="a(sss)")
    def Shortcuts(self, session_handle):
        """What the last bind of the session asked for: id, description, trigger."""
        session = self._pick(session_handle, only_open=False)
        return dbus.Array([dbus.Struct(s) for s in (session.shortcuts if session else [])],
                          signature="(sss)")

    @dbus.service.method(CONTROL_IFACE, in_signature="", out_signature="as")
    def RegisteredAppIds(self):
        return dbus.Array([a for a, _ in self.portal.registered], signature="s")

    @dbus.service.method(CONTROL_IFACE, in_signature="", out_signature="")
    def Quit(self):
        GLib.idle_add(self.loop.quit)

    def _pick(self, handle, only_open=True):
        if handle:
            return self.portal._session(handle)
        for s in reversed(self.portal.sessions):
            if s.open or not only_open:
                return s
        return None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--role", choices=("frontend", "impl"), default="frontend")
    parser.add_argument("--name", default="")
    parser.add_argument("--no-interface", action="store_true")
    parser.add_argument("--registry", action="store_true")
    parser.add_argument("--shortcuts-from", choices=("bind", "create"), default="bind")
    parser.add_argument("--ready", default="")
    parser.add_argument("--require-app-id", action="store_true")
    parser.add_argument("--consent", action="store_true")
    parser.add_argument("--desktop", choices=("", "hyprland", "kde"), default="")
    parser.add_argument("--held-sessions", default="",
                        help="refuse session paths listed here, and add every new one")
    parser.add_argument("--start-delay", type=int, default=0, metavar="MS")
    args = parser.parse_args()
    if args.start_delay > 0:
        time.sleep(args.start_delay / 1000)

    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    loop = GLib.MainLoop()
    role = FrontendPortal if args.role == "frontend" else ImplPortal
    portal = role(bus, not args.no_interface, args.registry, args.shortcuts_from)
    portal.app_id_required = args.require_app_id
    portal.consent = args.consent
    portal.desktop = args.desktop
    if args.held_sessions:
        portal.refuse_held = True
        portal.held_file = args.held_sessions
        try:
            with open(args.held_sessions) as held:
                portal.held_sessions = {line.strip() for line in held if line.strip()}
        except FileNotFoundError:
            pass
    Control(bus, portal, loop)
    name = args.name or ("org.freedesktop.portal.Desktop" if args.role == "frontend"
                         else "org.freedesktop.impl.portal.desktop.quillet")
    owned = dbus.service.BusName(name, bus, do_not_queue=True)
    if args.ready:
        with open(args.ready, "w") as ready:
            ready.write(bus.get_unique_name() + "\n")
    try:
        loop.run()
    finally:
        del owned
    return 0


if __name__ == "__main__":
    sys.exit(main())
