#include "platform/hotkeys/portal/PortalHotKeyBackend.h"

#include "platform/Exceptions.h"
#include "platform/hotkeys/HotKeyWindows.h"
#include "platform/hotkeys/portal/KdeKeyHolders.h"
#include "platform/hotkeys/portal/PortalConnection.h"
#include "platform/hotkeys/portal/PortalPressJudge.h"
#include "platform/hotkeys/portal/PortalRegistrations.h"
#include "platform/hotkeys/portal/PortalSession.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

namespace quillet::platform {

using namespace portal;

// The backend arranges sessions: it carries the registrations' wanted set to
// the portal, one session at a time, turns the connection's events into the
// registrations' transitions, and delivers.
struct TPortalHotKeyBackend::TImpl {

    enum class TIntroduction { NotYet, Asking, Done };

    TPortalOptions Options;
    // Declared first: the sessions and calls below go before the connection.
    std::unique_ptr<TPortalConnection> Connection;
    TSlot RegisterCall;
    TIntroduction Introduction = TIntroduction::NotYet;
    bool Named = false; // the portal registered the application id
    std::unique_ptr<TPortalSession> Current;
    std::vector<std::unique_ptr<TPortalSession>> Retiring; // closed while being created
    std::vector<std::unique_ptr<TPortalSession>> Finished; // freed after the callbacks returned
    // Who holds the keys the current session's bind answered as bound (Plasma).
    std::unique_ptr<TKdeKeyHolders> Holders;
    std::uint64_t Sessions = 0;
    std::uint64_t SessionsHere = 0; // on the current bus connection
    bool Changed = false;
    // The portal or its backend went away (Stale), and is back (Renew): the
    // keys are asked for again on a new bus connection.
    bool Stale = false;
    bool Renew = false;
    // What came back, for the line that the keys reach the tool again.
    std::string BackLine = "the desktop portal is back";
    // The one request to the bus to start again what went away: when (µs, 0:
    // none), what, and whether another may be made (again once the keys
    // reached the tool).
    std::uint64_t WakeAt = 0;
    const char* WakeName = nullptr;
    bool MayWake = true;
    TSlot WakeCall;
    THotKeyWindows Windows;
    TPortalRegistrations Registrations;
    TPortalPressJudge Presses;

    explicit TImpl(TPortalOptions options) : Options(std::move(options)) {}

    ~TImpl() {
        // Sessions first: they close at the portal through the connection.
        WakeCall.reset();
        Holders.reset();
        Current.reset();
        Retiring.clear();
        Finished.clear();
        RegisterCall.reset();
    }
    TImpl(const TImpl&) = delete;
    TImpl& operator=(const TImpl&) = delete;

    [[nodiscard]] const TPortalLink& Link() const noexcept { return Connection->Link(); }
    [[nodiscard]] bool Usable() const noexcept { return Connection->Usable(); }

    TPortalConnection::TEvents Events() {
        TPortalConnection::TEvents events;
        events.Activated = [this](std::string_view session, std::string_view id) {
            Activated(session, id);
        };
        events.Deactivated = [this](std::string_view session, std::string_view id) {
            if (Current && Current->Handle() == session) {
                Presses.Deactivated(id);
            }
        };
        events.ShortcutsChanged = [this](std::string_view session,
                                         const std::vector<TListedShortcut>& listed) {
            ShortcutsChanged(session, listed);
        };
        events.OwnerGone = [this] { PortalGone(); };
        events.OwnerBack = [this] { PortalBack(); };
        events.BackendGone = [this] { BackendGone(); };
        events.BackendBack = [this] {
            BackLine = std::string("the desktop's portal backend ") + KdeBackendName + " is back";
            Returned();
        };
        events.Lost = [this](int code) { Lost(code); };
        return events;
    }

    void Post(const std::vector<TNotice>& notices) {
        for (const TNotice& n : notices) {
            Windows.Post(n.Window, TMessage{n.Msg, static_cast<WPARAM>(n.Id), 0, 0});
        }
    }

    // ---- The portal's owner ----

    // The portal's process ended: every key ends with one line, and is asked
    // for again when a portal is back.
    void PortalGone() {
        Presses.Reset();
        Introduction = TIntroduction::NotYet;
        RegisterCall.reset();
        EndAllUntilBack("the desktop portal went away");
        WakeLater(PortalName);
    }

    // Plasma's backend behind the portal ended (its sessions with it): the
    // frontend stays, but no key reaches the tool until a backend is back,
    // when the keys are asked for again in a new session.
    void BackendGone() {
        EndAllUntilBack(std::string("the desktop's portal backend ") + KdeBackendName +
                        " went away");
        WakeLater(KdeBackendName);
    }

    void EndAllUntilBack(const std::string& cause) {
        Stale = true;
        Holders.reset();
        Retire(Current);
        for (auto& s : Retiring) {
            Finished.push_back(std::move(s));
        }
        Retiring.clear();
        std::vector<TNotice> notices;
        const std::vector<TShortcut> lost = Registrations.Gone(notices);
        Post(notices);
        if (!lost.empty()) {
            std::fprintf(stderr, "quillet: %s; the hot keys %s no longer reach the tool\n",
                         cause.c_str(), JoinedTriggers(lost).c_str());
        }
    }

    void PortalBack() {
        Presses.Reset();
        Introduction = TIntroduction::NotYet;
        BackLine = "the desktop portal is back";
        Returned();
    }

    // What went away is back. The keys are asked for on a new bus connection:
    // Plasma 5.27's backend keeps the sessions of a frontend that ended, and
    // kglobalaccel keeps the keys for the component named after the session
    // token; the same token on a new connection makes a new session path under
    // the same component.
    void Returned() {
        if (Stale) {
            Stale = false;
            Renew = true;
        }
        if (Registrations.Back()) {
            Changed = true;
        }
    }

    // Starts a connection of its own, everything made on the old one dropped
    // first (the portal ends the old sessions with the old connection).
    void RenewConnection() {
        Renew = false;
        Holders.reset();
        RegisterCall.reset();
        WakeCall.reset();
        Current.reset();
        Retiring.clear();
        Finished.clear();
        Presses.Reset();
        Introduction = TIntroduction::NotYet;
        SessionsHere = 0;
        Connection->Renew(Options.Timeouts.Probe);
    }

    // Asks the bus once, a moment later, to start `name` again, as the next
    // program to call it would; never again until the keys reached the tool.
    void WakeLater(const char* name) {
        if (!MayWake) {
            return;
        }
        MayWake = false;
        WakeName = name;
        WakeAt = MonotonicMicroseconds() +
                 static_cast<std::uint64_t>(Options.Timeouts.Restart.count()) * 1000u;
    }

    void Wake() {
        WakeAt = 0;
        const char* name = WakeName;
        if (name == PortalName && !Link().Owner.empty()) {
            return; // back already
        }
        Connection->Call(WakeCall, BusName, BusPath, BusName, "StartServiceByName", &OnWoken, this,
                         Options.Timeouts.Create, [&](sd_bus_message* m) {
                             return sd_bus_message_append(m, "su", name, 0U);
                         });
    }

    // The bus started it, found it running, or cannot start it: the keys
    // return, if at all, when its name has an owner again.
    static int OnWoken(sd_bus_message*, void* userdata, sd_bus_error*) {
        auto* self = static_cast<TImpl*>(userdata);
        GuardCallback([&] { self->WakeCall.reset(); });
        return 0;
    }

    // ---- Sessions ----

    // Brings the portal in line with the registrations: an unchanged set keeps
    // its session, a changed one gets a new session (the portal binds once
    // per session), an empty one none. The program is introduced to the
    // portal first, and its answer awaited.
    void ArrangeSessions() {
        if (!Changed || !Usable() || Link().Owner.empty()) {
            return;
        }
        std::vector<TShortcut> wanted = Registrations.Wanted();
        if (Current && Current->Asked() == wanted) {
            Changed = false;
            // The same keys under other identifiers (items that changed
            // places): the bound session serves them as it is.
            if (Current->Phase() == TPortalSession::TPhase::Bound) {
                Settle(*Current);
            }
            return;
        }
        if (wanted.empty()) {
            Changed = false;
            Retire(Current);
            return;
        }
        if (Introduction != TIntroduction::Done) {
            Introduce();
            if (Introduction == TIntroduction::Asking) {
                return; // arranged again once the portal has answered
            }
        }
        Changed = false;
        Retire(Current);
        Registrations.AskAgain(); // the new session decides
        StartSession(std::move(wanted));
    }

    // The last key given back (the tool closing): the session closes now,
    // there may be no later turn of the event loop.
    void ArrangeNowWhenEmpty() {
        if (Registrations.Empty()) {
            ArrangeSessions();
            Connection->SendQueued();
        }
    }

    // Registers the program with the portal under its application id, on
    // portals that know host applications; older ones answer UnknownMethod or
    // UnknownInterface, which is fine.
    [[nodiscard]] const std::string& ApplicationId() const noexcept {
        return Options.Program.ApplicationId;
    }

    void Introduce() {
        if (Introduction == TIntroduction::Asking) {
            return;
        }
        const std::string& id = ApplicationId();
        Introduction = TIntroduction::Done;
        Named = false;
        if (id.empty()) {
            return;
        }
        const bool sent = Connection->Call(
            RegisterCall, PortalName, PortalPath, RegistryInterface, "Register",
            &TImpl::OnRegistered, this, Options.Timeouts.Create,
            [&](sd_bus_message* m) { return sd_bus_message_append(m, "sa{sv}", id.c_str(), 0); });
        if (sent) {
            Introduction = TIntroduction::Asking;
        }
    }

    static int OnRegistered(sd_bus_message* reply, void* userdata, sd_bus_error*) {
        auto* self = static_cast<TImpl*>(userdata);
        GuardCallback([&] {
            self->RegisterCall.reset();
            self->Introduction = TIntroduction::Done;
            const sd_bus_error* error = sd_bus_message_get_error(reply);
            self->Named = error == nullptr;
            if (error != nullptr &&
                sd_bus_error_has_name(error, SD_BUS_ERROR_UNKNOWN_METHOD) == 0 &&
                sd_bus_error_has_name(error, SD_BUS_ERROR_UNKNOWN_INTERFACE) == 0) {
                // The portal names a host program only by a desktop entry it
                // can find; some desktops (GNOME) give no keys without a name.
                const std::string& id = self->ApplicationId();
                std::fprintf(stderr,
                             "quillet: the portal did not register the application id %s "
                             "(%s); the desktop may give no hot keys to a program it cannot "
                             "name: install the package, or put the desktop entry %s.desktop, "
                             "with its Exec on PATH, in ~/.local/share/applications\n",
                             id.c_str(), ErrorText(error, 0).c_str(), id.c_str());
            }
        });
        return 0;
    }

    void StartSession(std::vector<TShortcut> wanted) {
        ++Sessions;
        ++SessionsHere;
        Holders.reset();
        // A key held in the old session sends its Deactivated there.
        Presses.Reset();
        // A token of its own for each session on a connection, so that no
        // session path is used twice: a desktop backend may still hold an old
        // session at its path (Plasma 5.27 then refuses the new one). The
        // path carries the connection's unique name, new in each run and
        // after the portal came back, so the first session's token is the
        // same every time: desktops without the application id name the
        // program's shortcut settings after it, and keep its keys reserved
        // under that name.
        std::string token =
            SessionsHere == 1 ? std::string("quillet") : "quillet" + std::to_string(SessionsHere);
        TPortalSession::TEvents events;
        events.BindAnswered = [this] { Settle(*Current); };
        events.Ended = [this](const std::string& line) { SessionEnded(line); };
        // The window the desktop's dialog belongs to, when the platform could
        // name it ("" otherwise).
        std::string parent = Options.Program.ParentWindow ? Options.Program.ParentWindow() : "";
        Current = std::make_unique<TPortalSession>(Link(), std::move(wanted), std::move(token),
                                                   std::move(parent), Options.Timeouts,
                                                   std::move(events));
    }

    // Closes `session` at the portal (once its handle is known) and lets it go.
    void Retire(std::unique_ptr<TPortalSession>& session) {
        if (!session) {
            return;
        }
        session->Close();
        if (session->Done()) {
            Finished.push_back(std::move(session));
        } else {
            Retiring.push_back(std::move(session));
        }
    }

    // The current session ended without the tool asking: its keys end.
    void SessionEnded(const std::string& line) {
        std::fprintf(stderr, "quillet: %s\n", line.c_str());
        if (Current) {
            Post(Registrations.End(Current->Asked()));
            Finished.push_back(std::move(Current));
        }
    }

    // Registrations asked for in the bound `session`: those it bound are
    // bound, the others end with one line. Keys bound again after the portal
    // came back are told to their windows, in one line.
    void Settle(const TPortalSession& session) {
        const auto settled = Registrations.Settle(
            session.Asked(), [&](std::string_view id) { return session.Binds(id); });
        if (!settled.Back.empty()) {
            std::fprintf(stderr, "quillet: %s; the hot keys %s reach the tool again\n",
                         BackLine.c_str(), JoinedTriggers(settled.Back).c_str());
        }
        if (settled.Holds) {
            MayWake = true;
        }
        const char* desktopVariable = std::getenv("XDG_CURRENT_DESKTOP");
        const std::string_view desktop = desktopVariable != nullptr ? desktopVariable : "";
        // Keys a desktop binds from its own config are bound but are told too.
        std::vector<TShortcut> told = settled.Left;
        if (DesktopBindsFromItsConfig(desktop)) {
            for (const TShortcut& s : session.Asked()) {
                if (std::ranges::find(session.ListedWithoutKey(), s.Id) !=
                    session.ListedWithoutKey().end()) {
                    told.push_back(s);
                }
            }
        }
        for (const std::string& line :
             UnboundLines(told, session.ListedWithoutKey(), desktop, ApplicationId())) {
            std::fprintf(stderr, "quillet: %s\n", line.c_str());
        }
        Post(settled.Notices);
        // A session that holds none of the keys is of no use: it is closed.
        if (!settled.Holds && Current.get() == &session) {
            Retire(Current);
            return;
        }
        if (Current.get() == &session) {
            AskWhoHoldsTheKeys(session);
        }
    }

    // Plasma answers a bind with every key even when kglobalaccel gave some of
    // them to another component: asked of kglobalaccel itself, where it runs.
    // The tool's component is named after the application id the portal
    // registered, else after the session token (Plasma 5.27: the token;
    // 6.x: token_ and the token).
    void AskWhoHoldsTheKeys(const TPortalSession& session) {
        std::vector<TKdeKeyHolders::TKey> keys;
        for (const TPortalRegistrations::TRegistration& r : Registrations.All()) {
            if (r.State == TPortalRegistrations::TKeyState::Granted &&
                session.Binds(r.Shortcut.Id)) {
                keys.push_back({r.Shortcut, KdeKeyCodeFor(r.Modifiers, r.VirtualKey)});
            }
        }
        if (keys.empty()) {
            return;
        }
        std::vector<std::string> ours =
            Named ? std::vector<std::string>{ApplicationId()}
                  : std::vector<std::string>{session.Token(), "token_" + session.Token()};
        Holders = std::make_unique<TKdeKeyHolders>(
            Link().Bus, std::move(keys), std::move(ours), Options.Timeouts.Create,
            [this, handle = session.Handle()](const std::vector<TKdeKeyHolders::THeld>& held) {
                HeldElsewhere(handle, held);
            });
    }

    // Keys of the session `handle` that another component holds: each ends,
    // with one line naming it, its holder and the cure.
    void HeldElsewhere(const std::string& handle, const std::vector<TKdeKeyHolders::THeld>& held) {
        if (!Current || Current->Handle() != handle) {
            return;
        }
        std::vector<TShortcut> ended;
        for (const TKdeKeyHolders::THeld& h : held) {
            if (Current->Withdraw(h.Shortcut.Id)) {
                std::fprintf(stderr, "quillet: %s\n",
                             HeldElsewhereLine(h.Shortcut, h.Holder).c_str());
                ended.push_back(h.Shortcut);
            }
        }
        Post(Registrations.End(ended));
    }

    // The desktop's settings changed the current session's keys: a key moved
    // to another trigger is told, a key removed there ends.
    void ShortcutsChanged(std::string_view sessionHandle,
                          const std::vector<TListedShortcut>& listed) {
        if (!Current || Current->Handle() != sessionHandle) {
            return;
        }
        const TShortcutsChange change = Current->FollowChange(listed);
        for (const std::string& line : change.Lines) {
            std::fprintf(stderr, "quillet: %s\n", line.c_str());
        }
        std::vector<TShortcut> removed;
        for (const TShortcut& s : Current->Asked()) {
            if (std::ranges::find(change.Removed, s.Id) != change.Removed.end()) {
                removed.push_back(s);
            }
        }
        if (!removed.empty()) {
            Post(Registrations.End(removed));
        }
    }

    // ---- Activations and delivery ----

    // A press counts as the system's WM_HOTKEY, as on every backend: a key
    // held down is one press (the judge's), and a second, separate press is
    // delivered even while the first one's prompt is still open.
    void Activated(std::string_view sessionHandle, std::string_view id) {
        if (!Current || Current->Handle() != sessionHandle || !Current->Activates(id)) {
            return;
        }
        const auto* found = Registrations.Pressed(id);
        if (found == nullptr || !Presses.Activated(id, MonotonicMicroseconds())) {
            return;
        }
        Windows.Post(found->Window, HotKeyMessage(found->Id, found->Modifiers, found->VirtualKey),
                     found->Ticket);
    }

    // Delivers the posted records, outside sd-bus's processing: a window
    // procedure may run a modal loop that dispatches again, and sd-bus does
    // not process while it is processing. A press whose key was given back
    // (or registered again), or waits for the portal's return, is dropped.
    void DeliverPosted() {
        Windows.DeliverPosted([this](HWND, int, std::uint64_t ticket) {
            const auto* r = Registrations.ByTicket(ticket);
            return r != nullptr && r->State != TPortalRegistrations::TKeyState::Waiting;
        });
    }

    void Lost(int code) {
        if (!Connection->Ready()) {
            return; // no portal was taken: nothing stopped
        }
        std::fprintf(stderr,
                     "quillet: the session bus connection was lost (%s); hot keys "
                     "stopped\n",
                     std::strerror(-code));
        Post(Registrations.LoseAll());
    }

    void CheckDeadlines() {
        Connection->TakeTimer();
        const std::uint64_t now = MonotonicMicroseconds();
        if (WakeAt != 0 && now >= WakeAt) {
            Wake();
        }
        if (Current) {
            Current->CheckDeadline(now);
        }
        for (auto& s : Retiring) {
            if (s) {
                s->CheckDeadline(now);
            }
        }
    }

    // The earliest answer the desktop owes (µs; 0: none).
    [[nodiscard]] std::uint64_t Due() const {
        std::uint64_t due = 0;
        auto consider = [&](std::uint64_t at) {
            if (at != 0 && (due == 0 || at < due)) {
                due = at;
            }
        };
        consider(WakeAt);
        if (Current) {
            consider(Current->Deadline());
        }
        for (const auto& s : Retiring) {
            consider(s->Deadline());
        }
        return due;
    }

    void Dispatch() {
        if (!Usable() || Connection->Processing()) {
            return; // called from inside sd-bus's processing: the outer call goes on
        }
        Connection->Process();
        if (Usable()) {
            CheckDeadlines();
        }
        for (auto& s : Retiring) {
            if (s && s->Done()) {
                Finished.push_back(std::move(s));
            }
        }
        std::erase(Retiring, nullptr);
        if (Renew && Usable()) {
            RenewConnection();
        }
        // The registrations of this turn of the loop go out together.
        ArrangeSessions();
        if (Usable()) {
            Connection->SendQueued();
            Connection->ArmTimer(Due());
        }
        Finished.clear();
        DeliverPosted();
    }
};

std::unique_ptr<TPortalHotKeyBackend> TPortalHotKeyBackend::Open(TPortalOptions options,
                                                                 bool awaitLate) {
    auto impl = std::make_unique<TImpl>(std::move(options));
    impl->Connection = TPortalConnection::Open(impl->Options.Timeouts.Probe, impl->Events(),
                                               awaitLate ? impl->Options.Timeouts.Create
                                                         : std::chrono::milliseconds(0));
    if (!impl->Connection) {
        return nullptr;
    }
    return std::unique_ptr<TPortalHotKeyBackend>(new TPortalHotKeyBackend(std::move(impl)));
}

std::unique_ptr<TPortalHotKeyBackend> TPortalHotKeyBackend::Connect(TPortalOptions options) {
    return Open(std::move(options), false);
}

std::unique_ptr<TPortalHotKeyBackend> TPortalHotKeyBackend::Await(TPortalOptions options) {
    return Open(std::move(options), true);
}

bool TPortalHotKeyBackend::Ready() const noexcept {
    return impl_->Connection->Ready();
}

TPortalHotKeyBackend::TPortalHotKeyBackend(std::unique_ptr<TImpl> impl) : impl_(std::move(impl)) {}

TPortalHotKeyBackend::~TPortalHotKeyBackend() = default;

HWND TPortalHotKeyBackend::AllocateWindow(TWndMethod method) {
    return impl_->Windows.Allocate(std::move(method));
}

void TPortalHotKeyBackend::DeallocateWindow(HWND window) noexcept {
    GuardCallback([&] {
        TImpl& s = *impl_;
        if (!s.Windows.Release(window)) {
            return;
        }
        if (s.Registrations.RemoveWindow(window) > 0) {
            s.Changed = true;
            s.ArrangeNowWhenEmpty();
        }
    });
}

bool TPortalHotKeyBackend::RegisterHotKey(HWND window, int id, UINT modifiers, UINT virtualKey) {
    TImpl& s = *impl_;
    modifiers &= MOD_ALT | MOD_CONTROL | MOD_SHIFT | MOD_WIN;
    const std::string trigger = PortalTriggerFor(modifiers, virtualKey);
    if (!s.Usable() || s.Link().Owner.empty() || !s.Windows.Contains(window) || trigger.empty()) {
        return false;
    }
    if (!s.Registrations.Add(window, id, modifiers, virtualKey, trigger)) {
        return false;
    }
    s.Changed = true;
    return true;
}

bool TPortalHotKeyBackend::UnregisterHotKey(HWND window, int id) {
    TImpl& s = *impl_;
    const std::optional<bool> held = s.Registrations.Remove(window, id);
    if (!held) {
        return false;
    }
    s.Changed = true;
    s.ArrangeNowWhenEmpty();
    return *held;
}

LRESULT TPortalHotKeyBackend::DefWindowProc(HWND, UINT, WPARAM, LPARAM) {
    return 0;
}

void TPortalHotKeyBackend::SetHotKeyDescription(HWND window, int id, std::string_view description) {
    TImpl& s = *impl_;
    if (s.Windows.Contains(window)) {
        s.Registrations.Describe(window, id, description);
    }
}

int TPortalHotKeyBackend::EventDescriptor() const noexcept {
    return impl_->Connection->Descriptor();
}

void TPortalHotKeyBackend::DispatchPending() noexcept {
    GuardCallback([&] { impl_->Dispatch(); });
}

std::string TPortalHotKeyBackend::SessionHandle() const {
    const auto& current = impl_->Current;
    return current ? current->Handle() : std::string();
}

bool TPortalHotKeyBackend::SessionBound() const noexcept {
    const auto& current = impl_->Current;
    return current && current->Phase() == TPortalSession::TPhase::Bound;
}

std::uint64_t TPortalHotKeyBackend::SessionCount() const noexcept {
    return impl_->Sessions;
}

std::string TPortalHotKeyBackend::UniqueName() const {
    return impl_->Connection->UniqueName();
}

std::size_t TPortalHotKeyBackend::PostedCount() const noexcept {
    return impl_->Windows.PostedCount();
}

bool TPortalHotKeyBackend::KeyCheckOpen() const noexcept {
    return impl_->Holders && impl_->Holders->Open();
}

} // namespace quillet::platform
