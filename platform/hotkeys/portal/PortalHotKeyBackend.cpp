#include "platform/hotkeys/portal/PortalHotKeyBackend.h"

#include "platform/Exceptions.h"
#include "platform/hotkeys/HotKeyWindows.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string_view>
#include <utility>
#include <vector>

#include <systemd/sd-bus.h>

namespace quillet::platform {

namespace {

constexpr const char* PortalName = "org.freedesktop.portal.Desktop";
constexpr const char* PortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* ShortcutsInterface = "org.freedesktop.portal.GlobalShortcuts";
constexpr const char* RequestInterface = "org.freedesktop.portal.Request";
constexpr const char* SessionInterface = "org.freedesktop.portal.Session";
constexpr const char* RegistryInterface = "org.freedesktop.host.portal.Registry";

// The xkbcommon keysym name of each key the hot key component can name, by
// its Windows virtual-key code.
struct TKeyName {
    UINT VirtualKey;
    std::string_view Name;
};

// clang-format off
constexpr std::array<TKeyName, 43> NamedKeys{{
    {0x03, "Cancel"}, {0x08, "BackSpace"}, {0x09, "Tab"}, {0x0C, "Clear"}, {0x0D, "Return"},
    {0x13, "Pause"}, {0x14, "Caps_Lock"}, {0x1B, "Escape"}, {0x20, "space"}, {0x21, "Prior"},
    {0x22, "Next"}, {0x23, "End"}, {0x24, "Home"}, {0x25, "Left"}, {0x26, "Up"}, {0x27, "Right"},
    {0x28, "Down"}, {0x29, "Select"}, {0x2B, "Execute"}, {0x2C, "Print"}, {0x2D, "Insert"},
    {0x2E, "Delete"}, {0x2F, "Help"}, {0x5D, "Menu"}, {0x6A, "KP_Multiply"}, {0x6B, "KP_Add"},
    {0x6C, "KP_Separator"}, {0x6D, "KP_Subtract"}, {0x6E, "KP_Decimal"}, {0x6F, "KP_Divide"},
    {0x90, "Num_Lock"}, {0x91, "Scroll_Lock"},
}};
// clang-format on

// The keys named by a pattern: digits, letters, keypad digits, function keys.
std::string KeyNameOf(UINT vk) {
    for (const TKeyName& key : NamedKeys) {
        if (key.VirtualKey == vk && !key.Name.empty()) {
            return std::string(key.Name);
        }
    }
    if (vk >= 0x30 && vk <= 0x39) {
        return std::string(1, static_cast<char>('0' + (vk - 0x30)));
    }
    if (vk >= 0x41 && vk <= 0x5A) {
        // The letter keys' unshifted symbols, as the X11 backend grabs them.
        return std::string(1, static_cast<char>('a' + (vk - 0x41)));
    }
    if (vk >= 0x60 && vk <= 0x69) {
        return "KP_" + std::to_string(vk - 0x60);
    }
    if (vk >= 0x70 && vk <= 0x87) {
        return "F" + std::to_string(vk - 0x70 + 1);
    }
    return {};
}

std::string Lowered(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

// The object path element of a unique bus name: ":1.42" -> "1_42".
std::string SenderElement(std::string_view uniqueName) {
    std::string element;
    for (char c : uniqueName) {
        if (c == ':') {
            continue;
        }
        element += c == '.' ? '_' : c;
    }
    return element;
}

struct TSlotUnref {
    void operator()(sd_bus_slot* slot) const noexcept { sd_bus_slot_unref(slot); }
};
using TSlot = std::unique_ptr<sd_bus_slot, TSlotUnref>;

struct TMessageUnref {
    void operator()(sd_bus_message* m) const noexcept { sd_bus_message_unref(m); }
};
using TBusMessage = std::unique_ptr<sd_bus_message, TMessageUnref>;

// An sd-bus error that frees itself.
struct TBusError {
    sd_bus_error Error = SD_BUS_ERROR_NULL;
    TBusError() = default;
    ~TBusError() { sd_bus_error_free(&Error); }
    TBusError(const TBusError&) = delete;
    TBusError& operator=(const TBusError&) = delete;
};

std::string ErrorText(const sd_bus_error* error, int code) {
    if (error != nullptr && sd_bus_error_is_set(error) != 0) {
        return std::string(error->name) + ": " + (error->message ? error->message : "");
    }
    return std::strerror(code < 0 ? -code : code);
}

struct TShortcut {
    std::string Id;
    std::string Description;
    std::string Trigger;
    friend bool operator==(const TShortcut&, const TShortcut&) = default;
};

std::string JoinedTriggers(const std::vector<TShortcut>& shortcuts) {
    std::string text;
    for (const TShortcut& s : shortcuts) {
        text += (text.empty() ? "" : ", ") + s.Trigger;
    }
    return text;
}

// Reads the variant of an a{sv} entry as a string (s or o); false for others.
bool ReadStringVariant(sd_bus_message* m, std::string& out) {
    char type = 0;
    const char* contents = nullptr;
    if (sd_bus_message_peek_type(m, &type, &contents) < 0 || contents == nullptr) {
        return false;
    }
    if (std::strcmp(contents, "s") != 0 && std::strcmp(contents, "o") != 0) {
        sd_bus_message_skip(m, "v");
        return false;
    }
    const char* value = nullptr;
    if (sd_bus_message_read(m, "v", contents, &value) < 0 || value == nullptr) {
        return false;
    }
    out = value;
    return true;
}

// The identifiers in a "shortcuts" result (a(sa{sv})), read from its variant.
bool ReadShortcutIds(sd_bus_message* m, std::vector<std::string>& ids) {
    if (sd_bus_message_enter_container(m, 'v', "a(sa{sv})") <= 0 ||
        sd_bus_message_enter_container(m, 'a', "(sa{sv})") <= 0) {
        return false;
    }
    while (sd_bus_message_enter_container(m, 'r', "sa{sv}") > 0) {
        const char* id = nullptr;
        if (sd_bus_message_read(m, "s", &id) < 0 || sd_bus_message_skip(m, "a{sv}") < 0) {
            return false;
        }
        ids.emplace_back(id);
        sd_bus_message_exit_container(m);
    }
    return sd_bus_message_exit_container(m) >= 0 && sd_bus_message_exit_container(m) >= 0;
}

} // namespace

std::string PortalTriggerFor(UINT modifiers, UINT virtualKey) {
    std::string key = KeyNameOf(virtualKey);
    if (key.empty()) {
        return {};
    }
    std::string trigger;
    static constexpr std::array<std::pair<UINT, std::string_view>, 4> Words{
        {{MOD_CONTROL, "CTRL+"}, {MOD_ALT, "ALT+"}, {MOD_SHIFT, "SHIFT+"}, {MOD_WIN, "LOGO+"}}};
    for (const auto& [flag, word] : Words) {
        if ((modifiers & flag) != 0) {
            trigger += word;
        }
    }
    return trigger + key;
}

std::optional<std::uint32_t> PortalGlobalShortcutsVersion(sd_bus* bus) {
    TBusError error;
    std::uint32_t version = 0;
    const int r = sd_bus_get_property_trivial(bus, PortalName, PortalPath, ShortcutsInterface,
                                              "version", &error.Error, 'u', &version);
    if (r < 0) {
        return std::nullopt;
    }
    return version;
}

struct TPortalHotKeyBackend::TState {
    enum class TStatus { Asked, Bound };

    struct TRegistration {
        HWND Window;
        int Id;
        UINT Modifiers;
        UINT VirtualKey;
        TShortcut Shortcut;
        TStatus Status = TStatus::Asked;
    };

    struct TSession {
        enum class TPhase { Creating, Binding, Bound, Done };

        TState* Owner = nullptr;
        std::vector<TShortcut> Asked; // sorted by identifier
        std::string Handle;           // once CreateSession has answered
        TPhase Phase = TPhase::Creating;
        bool Retired = false; // superseded while being created: closed once its handle is known
        std::vector<std::string> BoundIds;
        TSlot Call;
        TSlot Response;
        std::string ResponsePath; // the predicted path of the pending request
        TSlot ResponseElsewhere; // the request path the portal returned, when not the predicted one
        TSlot ClosedMatch;
    };

    struct TDescription {
        HWND Window;
        int Id;
        std::string Text;
    };

    sd_bus* Bus = nullptr;
    bool Usable = false;
    std::string Sender;
    std::uint64_t Tokens = 0;
    std::uint64_t Sessions = 0;
    bool Changed = false;
    bool Introduced = false; // Registry.Register sent
    std::unique_ptr<TSession> Current;
    std::vector<std::unique_ptr<TSession>> Retiring; // waiting for their handle to be closed
    std::vector<std::unique_ptr<TSession>> Finished; // freed after the callbacks have returned
    TSlot ActivatedMatch;
    TSlot RegisterCall;
    THotKeyWindows Windows;
    std::vector<TRegistration> Registrations;
    std::vector<TDescription> Descriptions;
    std::deque<std::pair<HWND, TMessage>> Pending; // messages to deliver

    explicit TState(sd_bus* bus) : Bus(sd_bus_ref(bus)) {
        const char* unique = nullptr;
        if (sd_bus_get_unique_name(Bus, &unique) < 0 || unique == nullptr) {
            std::fprintf(stderr, "quillet: the session bus gave no name; hot keys are not "
                                 "available\n");
            return;
        }
        Sender = SenderElement(unique);
        sd_bus_slot* slot = nullptr;
        if (sd_bus_match_signal_async(Bus, &slot, PortalName, PortalPath, ShortcutsInterface,
                                      "Activated", &TState::OnActivated, nullptr, this) < 0) {
            std::fprintf(stderr, "quillet: cannot follow the portal's activations; hot keys "
                                 "are not available\n");
            return;
        }
        ActivatedMatch.reset(slot);
        Usable = true;
        sd_bus_flush(Bus);
    }

    ~TState() {
        // Sessions first: their slots refer to the connection.
        CloseSession(Current);
        for (auto& session : Retiring) {
            session->Retired = true;
        }
        Retiring.clear();
        Finished.clear();
        ActivatedMatch.reset();
        RegisterCall.reset();
        if (Bus != nullptr) {
            sd_bus_flush_close_unref(Bus);
        }
    }
    TState(const TState&) = delete;
    TState& operator=(const TState&) = delete;

    // ---- Registrations ----

    std::string DescriptionOf(HWND window, int id, const std::string& trigger) const {
        for (const TDescription& d : Descriptions) {
            if (d.Window == window && d.Id == id) {
                return d.Text;
            }
        }
        return trigger;
    }

    // Every registration still asked for, as the portal is asked: sorted.
    [[nodiscard]] std::vector<TShortcut> Wanted() const {
        std::vector<TShortcut> wanted;
        for (const TRegistration& r : Registrations) {
            wanted.push_back(r.Shortcut);
        }
        std::ranges::sort(wanted, {}, &TShortcut::Id);
        return wanted;
    }

    TRegistration* RegistrationOf(std::string_view shortcutId) noexcept {
        for (TRegistration& r : Registrations) {
            if (r.Shortcut.Id == shortcutId) {
                return &r;
            }
        }
        return nullptr;
    }

    // Ends the registrations of `shortcuts` without a call of UnregisterHotKey:
    // each window is told with WM_HOTKEYLOST, and the identifiers are free.
    // They are not asked for again unless registered again.
    void End(const std::vector<TShortcut>& shortcuts) {
        for (const TShortcut& s : shortcuts) {
            const auto found =
                std::ranges::find(Registrations, s.Id, [](const auto& r) { return r.Shortcut.Id; });
            if (found != Registrations.end()) {
                Pending.push_back(
                    {found->Window, TMessage{WM_HOTKEYLOST, static_cast<WPARAM>(found->Id), 0, 0}});
                Registrations.erase(found);
            }
        }
    }

    // ---- Sessions ----

    std::string NextToken() { return "quillet" + std::to_string(++Tokens); }

    std::string RequestPath(const std::string& token) const {
        return std::string(PortalPath) + "/request/" + Sender + "/" + token;
    }

    // Brings the portal in line with the registrations: an unchanged set keeps
    // its session, a changed one gets a new session (the portal binds once
    // per session), an empty one none.
    void Flush() {
        if (!Changed || !Usable) {
            return;
        }
        Changed = false;
        std::vector<TShortcut> wanted = Wanted();
        if (Current && Current->Asked == wanted) {
            // The same keys under other identifiers (items that changed
            // places): the bound session serves them as it is.
            if (Current->Phase == TSession::TPhase::Bound) {
                Settle(*Current);
            }
            return;
        }
        CloseSession(Current);
        if (wanted.empty()) {
            return;
        }
        Introduce();
        StartSession(std::move(wanted));
    }

    // Registers the program with the portal under its application id, on
    // portals that know host applications; older ones answer UnknownMethod or
    // UnknownInterface, which is fine.
    void Introduce() {
        if (Introduced || HotKeyApplicationId().empty()) {
            return;
        }
        Introduced = true;
        sd_bus_slot* slot = nullptr;
        if (sd_bus_call_method_async(Bus, &slot, PortalName, PortalPath, RegistryInterface,
                                     "Register", &TState::OnRegistered, this, "sa{sv}",
                                     HotKeyApplicationId().c_str(), 0) >= 0) {
            RegisterCall.reset(slot);
        }
    }

    static int OnRegistered(sd_bus_message* reply, void* userdata, sd_bus_error*) {
        auto* self = static_cast<TState*>(userdata);
        GuardCallback([&] {
            const sd_bus_error* error = sd_bus_message_get_error(reply);
            if (error != nullptr &&
                sd_bus_error_has_name(error, SD_BUS_ERROR_UNKNOWN_METHOD) == 0 &&
                sd_bus_error_has_name(error, SD_BUS_ERROR_UNKNOWN_INTERFACE) == 0) {
                // The portal names a host program only by a desktop entry it
                // can find; some desktops (GNOME) give no keys without a name.
                const std::string& id = HotKeyApplicationId();
                std::fprintf(stderr,
                             "quillet: the portal did not register the application id %s "
                             "(%s); the desktop may give no hot keys to a program it cannot "
                             "name: install the package, or put the desktop entry %s.desktop, "
                             "with its Exec on PATH, in ~/.local/share/applications\n",
                             id.c_str(), ErrorText(error, 0).c_str(), id.c_str());
            }
            self->RegisterCall.reset();
        });
        return 0;
    }

    // Closes `session` at the portal (once its handle is known) and lets it go.
    void CloseSession(std::unique_ptr<TSession>& session) {
        if (!session) {
            return;
        }
        if (session->Handle.empty() && session->Phase == TSession::TPhase::Creating) {
            // The handle is still to come: closed when it arrives.
            session->Retired = true;
            Retiring.push_back(std::move(session));
            return;
        }
        SendClose(*session);
        Finish(session);
    }

    void SendClose(TSession& session) {
        if (session.Handle.empty() || session.Phase == TSession::TPhase::Done || !Usable) {
            return;
        }
        session.Phase = TSession::TPhase::Done;
        sd_bus_message* raw = nullptr;
        if (sd_bus_message_new_method_call(Bus, &raw, PortalName, session.Handle.c_str(),
                                           SessionInterface, "Close") < 0) {
            return;
        }
        TBusMessage m(raw);
        sd_bus_message_set_expect_reply(m.get(), 0);
        sd_bus_send(Bus, m.get(), nullptr);
    }

    // Moves `session` where it is freed after the running callbacks return.
    void Finish(std::unique_ptr<TSession>& session) {
        if (session) {
            session->Phase = TSession::TPhase::Done;
            Finished.push_back(std::move(session));
        }
    }

    std::unique_ptr<TSession>* Owning(TSession* session) {
        if (Current.get() == session) {
            return &Current;
        }
        for (auto& s : Retiring) {
            if (s.get() == session) {
                return &s;
            }
        }
        return nullptr;
    }

    // Subscribes to the answer at the request path the portal will use, then
    // makes the call built by `build` (its arguments after the options).
    template <typename Build>
    bool Request(TSession& session, const char* method, sd_bus_message_handler_t onResponse,
                 Build&& build) {
        const std::string token = NextToken();
        const std::string path = RequestPath(token);
        sd_bus_slot* slot = nullptr;
        if (sd_bus_match_signal_async(Bus, &slot, PortalName, path.c_str(), RequestInterface,
                                      "Response", onResponse, nullptr, &session) < 0) {
            return false;
        }
        session.Response.reset(slot);
        session.ResponsePath = path;
        session.ResponseElsewhere.reset();
        sd_bus_message* raw = nullptr;
        if (sd_bus_message_new_method_call(Bus, &raw, PortalName, PortalPath, ShortcutsInterface,
                                           method) < 0) {
            return false;
        }
        TBusMessage call(raw);
        if (!build(call.get(), token)) {
            return false;
        }
        slot = nullptr;
        if (sd_bus_call_async(Bus, &slot, call.get(), &TState::OnCallReply, &session, 0) < 0) {
            return false;
        }
        session.Call.reset(slot);
        return true;
    }

    void StartSession(std::vector<TShortcut> wanted) {
        ++Sessions;
        Current = std::make_unique<TSession>();
        Current->Owner = this;
        Current->Asked = std::move(wanted);
        const std::string sessionToken = NextToken();
        const bool sent =
            Request(*Current, "CreateSession", &TState::OnCreated,
                    [&](sd_bus_message* m, const std::string& token) {
                        return sd_bus_message_append(m, "a{sv}", 2, "handle_token", "s",
                                                     token.c_str(), "session_handle_token", "s",
                                                     sessionToken.c_str()) >= 0;
                    });
        if (!sent) {
            Unavailable(*Current, "the request could not be sent");
        }
    }

    void Bind(TSession& session) {
        session.Phase = TSession::TPhase::Binding;
        const bool sent = Request(
            session, "BindShortcuts", &TState::OnBound,
            [&](sd_bus_message* m, const std::string& token) {
                if (sd_bus_message_append(m, "o", session.Handle.c_str()) < 0 ||
                    sd_bus_message_open_container(m, 'a', "(sa{sv})") < 0) {
                    return false;
                }
                for (const TShortcut& s : session.Asked) {
                    if (sd_bus_message_append(m, "(sa{sv})", s.Id.c_str(), 2, "description", "s",
                                              s.Description.c_str(), "preferred_trigger", "s",
                                              s.Trigger.c_str()) < 0) {
                        return false;
                    }
                }
                // The window the desktop's dialog belongs to, when the
                // platform could name it ("" otherwise).
                return sd_bus_message_close_container(m) >= 0 &&
                       sd_bus_message_append(m, "sa{sv}", HotKeyParentWindow().c_str(), 1,
                                             "handle_token", "s", token.c_str()) >= 0;
            });
        if (!sent) {
            Unavailable(session, "the request could not be sent");
        }
    }

    // The portal cannot be used: the session's keys end.
    void Unavailable(TSession& session, const std::string& why) {
        std::fprintf(stderr,
                     "quillet: the GlobalShortcuts portal is unavailable (%s); the hot keys %s "
                     "are not available\n",
                     why.c_str(), JoinedTriggers(session.Asked).c_str());
        End(session.Asked);
        if (auto* owner = Owning(&session)) {
            Finish(*owner);
        }
    }

    // The reply to CreateSession or BindShortcuts: the request's path, or an
    // error when the portal refused the call itself.
    static int OnCallReply(sd_bus_message* reply, void* userdata, sd_bus_error*) {
        auto* session = static_cast<TSession*>(userdata);
        GuardCallback([&] {
            TState& self = *session->Owner;
            session->Call.reset();
            if (session->Phase == TSession::TPhase::Done) {
                return; // closed meanwhile; freed after this turn
            }
            if (const sd_bus_error* error = sd_bus_message_get_error(reply)) {
                if (session->Retired) {
                    self.Forget(session);
                    return;
                }
                self.Unavailable(*session, ErrorText(error, 0));
                return;
            }
            const char* path = nullptr;
            if (sd_bus_message_read(reply, "o", &path) < 0 || path == nullptr) {
                return;
            }
            // A portal that does not use the documented request path answers
            // at the one it returned.
            if (session->ResponsePath != path) {
                sd_bus_slot* slot = nullptr;
                const auto handler = session->Phase == TSession::TPhase::Creating
                                         ? &TState::OnCreated
                                         : &TState::OnBound;
                if (sd_bus_match_signal_async(self.Bus, &slot, PortalName, path, RequestInterface,
                                              "Response", handler, nullptr, session) >= 0) {
                    session->ResponseElsewhere.reset(slot);
                }
            }
        });
        return 0;
    }

    void Forget(TSession* session) {
        if (auto* owner = Owning(session)) {
            Finish(*owner);
        }
    }

    static int OnCreated(sd_bus_message* m, void* userdata, sd_bus_error*) {
        auto* session = static_cast<TSession*>(userdata);
        // Answers to a session closed meanwhile (a changed set of keys) are
        // ignored: its slots live until the callbacks of this turn return.
        if (session->Phase == TSession::TPhase::Creating) {
            GuardCallback([&] { session->Owner->Created(*session, m); });
        }
        return 0;
    }

    static int OnBound(sd_bus_message* m, void* userdata, sd_bus_error*) {
        auto* session = static_cast<TSession*>(userdata);
        if (session->Phase == TSession::TPhase::Binding) {
            GuardCallback([&] { session->Owner->BoundAnswer(*session, m); });
        }
        return 0;
    }

    void Created(TSession& session, sd_bus_message* m) {
        session.Response.reset();
        session.ResponseElsewhere.reset();
        std::uint32_t code = 2;
        if (sd_bus_message_read(m, "u", &code) < 0) {
            return;
        }
        std::string handle;
        if (code == 0 && sd_bus_message_enter_container(m, 'a', "{sv}") > 0) {
            while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
                const char* key = nullptr;
                sd_bus_message_read(m, "s", &key);
                if (key != nullptr && std::string_view(key) == "session_handle") {
                    ReadStringVariant(m, handle);
                } else {
                    sd_bus_message_skip(m, "v");
                }
                sd_bus_message_exit_container(m);
            }
        }
        session.Handle = handle;
        if (session.Retired) {
            SendClose(session);
            Forget(&session);
            return;
        }
        if (code != 0 || handle.empty()) {
            Refused(session, code);
            return;
        }
        sd_bus_slot* slot = nullptr;
        if (sd_bus_match_signal_async(Bus, &slot, PortalName, handle.c_str(), SessionInterface,
                                      "Closed", &TState::OnClosed, nullptr, &session) >= 0) {
            session.ClosedMatch.reset(slot);
        }
        Bind(session);
    }

    void BoundAnswer(TSession& session, sd_bus_message* m) {
        session.Response.reset();
        session.ResponseElsewhere.reset();
        std::uint32_t code = 2;
        if (sd_bus_message_read(m, "u", &code) < 0) {
            return;
        }
        std::vector<std::string> ids;
        if (sd_bus_message_enter_container(m, 'a', "{sv}") > 0) {
            while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
                const char* key = nullptr;
                sd_bus_message_read(m, "s", &key);
                if (key != nullptr && std::string_view(key) == "shortcuts") {
                    ReadShortcutIds(m, ids);
                } else {
                    sd_bus_message_skip(m, "v");
                }
                sd_bus_message_exit_container(m);
            }
        }
        std::vector<std::string> bound;
        for (const TShortcut& s : session.Asked) {
            if (std::ranges::find(ids, s.Id) != ids.end()) {
                bound.push_back(s.Id);
            }
        }
        if (code == 2 && !bound.empty()) {
            // GNOME 48.0 answers 2 after binding: its failures carry no
            // shortcuts, its success does. What the desktop bound is bound.
            std::fprintf(stderr,
                         "quillet: the desktop answered 2 with its hot keys bound; taking them "
                         "as bound\n");
        } else if (code != 0) {
            Refused(session, code);
            return;
        }
        session.Phase = TSession::TPhase::Bound;
        session.BoundIds = std::move(bound);
        Settle(session);
    }

    // Registrations asked for in the bound `session`: those it bound are
    // bound, the others end with one line.
    void Settle(const TSession& session) {
        std::vector<TShortcut> left;
        for (TRegistration& r : Registrations) {
            const bool asked = std::ranges::find(session.Asked, r.Shortcut) != session.Asked.end();
            if (r.Status != TStatus::Asked || !asked) {
                continue; // a later request: the next session asks for it
            }
            if (std::ranges::find(session.BoundIds, r.Shortcut.Id) != session.BoundIds.end()) {
                r.Status = TStatus::Bound;
            } else {
                left.push_back(r.Shortcut);
            }
        }
        std::ranges::sort(left, {}, &TShortcut::Id);
        if (!left.empty()) {
            std::fprintf(stderr, "quillet: the desktop did not bind the hot keys %s\n",
                         JoinedTriggers(left).c_str());
            End(left);
        }
    }

    // A refused request: 1 is the user's answer, 2 (and anything else) the
    // desktop's. The keys of the session end, and the session with them.
    void Refused(TSession& session, std::uint32_t code) {
        const std::string keys = JoinedTriggers(session.Asked);
        if (code == 1) {
            std::fprintf(stderr, "quillet: the hot keys %s were declined by the user\n",
                         keys.c_str());
        } else if (code == 2) {
            std::fprintf(stderr, "quillet: the desktop refused the hot keys %s\n", keys.c_str());
        } else {
            std::fprintf(stderr, "quillet: the desktop answered %u to the hot keys %s\n", code,
                         keys.c_str());
        }
        End(session.Asked);
        if (auto* owner = Owning(&session)) {
            SendClose(session);
            Finish(*owner);
        }
    }

    static int OnClosed(sd_bus_message*, void* userdata, sd_bus_error*) {
        auto* session = static_cast<TSession*>(userdata);
        GuardCallback([&] {
            TState& self = *session->Owner;
            if (self.Current.get() != session) {
                return;
            }
            std::fprintf(stderr,
                         "quillet: the desktop closed the hot key session; %s no longer reach "
                         "the tool\n",
                         JoinedTriggers(session->Asked).c_str());
            self.End(session->Asked);
            session->Phase = TSession::TPhase::Done; // nothing to close any more
            self.Finish(self.Current);
        });
        return 0;
    }

    static int OnActivated(sd_bus_message* m, void* userdata, sd_bus_error*) {
        auto* self = static_cast<TState*>(userdata);
        GuardCallback([&] {
            const char* sessionHandle = nullptr;
            const char* id = nullptr;
            if (sd_bus_message_read(m, "os", &sessionHandle, &id) < 0) {
                return;
            }
            self->Activated(sessionHandle, id);
        });
        return 0;
    }

    void Activated(std::string_view sessionHandle, std::string_view id) {
        if (!Current || Current->Phase != TSession::TPhase::Bound ||
            Current->Handle != sessionHandle ||
            std::ranges::find(Current->BoundIds, id) == Current->BoundIds.end()) {
            return;
        }
        TRegistration* r = RegistrationOf(id);
        if (r == nullptr || r->Status != TStatus::Bound) {
            return;
        }
        TMessage message = HotKeyMessage(r->Id, r->Modifiers, r->VirtualKey);
        Pending.push_back({r->Window, message});
    }

    // Delivers the queued messages, outside sd-bus's processing: a window
    // procedure may run a modal loop that dispatches again, and sd-bus does
    // not process while it is processing.
    void DeliverPending() {
        while (!Pending.empty()) {
            auto [window, message] = Pending.front();
            Pending.pop_front();
            Windows.Deliver(window, message); // a window released meanwhile gets nothing
        }
    }

    void Lost(int code) {
        Usable = false;
        std::fprintf(stderr,
                     "quillet: the session bus connection was lost (%s); hot keys "
                     "stopped\n",
                     std::strerror(-code));
        for (const TRegistration& r : Registrations) {
            Pending.push_back({r.Window, TMessage{WM_HOTKEYLOST, static_cast<WPARAM>(r.Id), 0, 0}});
        }
        Registrations.clear();
    }
};

std::unique_ptr<TPortalHotKeyBackend> TPortalHotKeyBackend::Connect() {
    sd_bus* bus = nullptr;
    if (sd_bus_open_user(&bus) < 0) {
        return nullptr;
    }
    // A portal that does not answer must not hold up the start for long.
    sd_bus_set_method_call_timeout(bus, 5'000'000);
    std::unique_ptr<TPortalHotKeyBackend> backend;
    if (PortalGlobalShortcutsVersion(bus).has_value()) {
        backend = std::make_unique<TPortalHotKeyBackend>(bus);
    }
    sd_bus_unref(bus);
    return backend;
}

TPortalHotKeyBackend::TPortalHotKeyBackend(sd_bus* bus) : state_(std::make_unique<TState>(bus)) {}

TPortalHotKeyBackend::~TPortalHotKeyBackend() = default;

HWND TPortalHotKeyBackend::AllocateWindow(TWndMethod method) {
    return state_->Windows.Allocate(std::move(method));
}

void TPortalHotKeyBackend::DeallocateWindow(HWND window) noexcept {
    GuardCallback([&] {
        TState& s = *state_;
        if (!s.Windows.Release(window)) {
            return;
        }
        const auto removed =
            std::erase_if(s.Registrations, [window](const auto& r) { return r.Window == window; });
        std::erase_if(s.Descriptions, [window](const auto& d) { return d.Window == window; });
        if (removed > 0) {
            s.Changed = true;
            // The last key given back (the tool closing): the session closes
            // now, there may be no later turn of the event loop.
            if (s.Registrations.empty()) {
                s.Flush();
                sd_bus_flush(s.Bus);
            }
        }
    });
}

bool TPortalHotKeyBackend::RegisterHotKey(HWND window, int id, UINT modifiers, UINT virtualKey) {
    TState& s = *state_;
    const HWND w = window;
    modifiers &= MOD_ALT | MOD_CONTROL | MOD_SHIFT | MOD_WIN;
    const std::string trigger = PortalTriggerFor(modifiers, virtualKey);
    if (!s.Usable || !s.Windows.Contains(w) || trigger.empty()) {
        return false;
    }
    const bool taken = std::ranges::any_of(s.Registrations, [&](const auto& r) {
        return (r.Window == w && r.Id == id) ||
               (r.Modifiers == modifiers && r.VirtualKey == virtualKey);
    });
    if (taken) {
        return false;
    }
    TShortcut shortcut{Lowered(trigger), s.DescriptionOf(w, id, trigger), trigger};
    s.Registrations.push_back({w, id, modifiers, virtualKey, std::move(shortcut)});
    s.Changed = true;
    return true;
}

bool TPortalHotKeyBackend::UnregisterHotKey(HWND window, int id) {
    TState& s = *state_;
    const auto found = std::ranges::find_if(
        s.Registrations, [&](const auto& r) { return r.Window == window && r.Id == id; });
    if (found == s.Registrations.end()) {
        return false;
    }
    s.Registrations.erase(found);
    s.Changed = true;
    if (s.Registrations.empty()) {
        s.Flush();
        sd_bus_flush(s.Bus);
    }
    return true;
}

LRESULT TPortalHotKeyBackend::DefWindowProc(HWND, UINT, WPARAM, LPARAM) {
    return 0;
}

void TPortalHotKeyBackend::SetHotKeyDescription(HWND window, int id, std::string_view description) {
    TState& s = *state_;
    if (!s.Windows.Contains(window)) {
        return;
    }
    std::erase_if(s.Descriptions, [&](const auto& d) { return d.Window == window && d.Id == id; });
    s.Descriptions.push_back({window, id, std::string(description)});
}

int TPortalHotKeyBackend::EventDescriptor() const noexcept {
    return state_->Usable ? sd_bus_get_fd(state_->Bus) : -1;
}

void TPortalHotKeyBackend::DispatchPending() noexcept {
    GuardCallback([&] {
        TState& s = *state_;
        if (!s.Usable) {
            return;
        }
        for (;;) {
            const int r = sd_bus_process(s.Bus, nullptr);
            if (r < 0) {
                s.Lost(r);
                break;
            }
            if (r == 0) {
                break;
            }
        }
        s.Finished.clear();
        std::erase(s.Retiring, nullptr);
        // The registrations of this turn of the loop go out together.
        s.Flush();
        if (s.Usable) {
            sd_bus_flush(s.Bus);
        }
        s.DeliverPending();
    });
}

std::string TPortalHotKeyBackend::SessionHandle() const {
    const auto& current = state_->Current;
    return current ? current->Handle : std::string();
}

bool TPortalHotKeyBackend::Bound() const noexcept {
    const auto& current = state_->Current;
    return current && current->Phase == TState::TSession::TPhase::Bound;
}

std::uint64_t TPortalHotKeyBackend::SessionCount() const noexcept {
    return state_->Sessions;
}

} // namespace quillet::platform
