#include "platform/hotkeys/portal/PortalHotKeyBackend.h"

#include "platform/Exceptions.h"
#include "platform/hotkeys/HotKeyKeys.h"
#include "platform/hotkeys/HotKeyWindows.h"
#include "platform/hotkeys/portal/PortalBus.h"
#include "platform/hotkeys/portal/PortalRequest.h"
#include "platform/hotkeys/portal/PortalSession.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <string_view>
#include <sys/epoll.h>
#include <sys/timerfd.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace quillet::platform {

using namespace portal;

namespace {

constexpr const char* RegistryInterface = "org.freedesktop.host.portal.Registry";
constexpr const char* BusName = "org.freedesktop.DBus";
constexpr const char* BusPath = "/org/freedesktop/DBus";

// The sd-bus messages one dispatch reads at most; the rest waits for the next
// turn of the event loop, so that a flood cannot starve the window.
constexpr int MessagesPerDispatch = 256;

std::string Lowered(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

std::uint64_t NowMicroseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000u +
           static_cast<std::uint64_t>(now.tv_nsec) / 1'000u;
}

// A descriptor closed with its owner.
struct TDescriptor {
    int Fd = -1;
    explicit TDescriptor(int fd = -1) noexcept : Fd(fd) {}
    ~TDescriptor() {
        if (Fd >= 0) {
            close(Fd);
        }
    }
    TDescriptor(const TDescriptor&) = delete;
    TDescriptor& operator=(const TDescriptor&) = delete;
};

} // namespace

std::string PortalTriggerFor(UINT modifiers, UINT virtualKey) {
    const THotKeyKey* key = FindHotKeyKey(virtualKey);
    if (key == nullptr) {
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
    return trigger.append(key->Trigger);
}

struct TPortalHotKeyBackend::TState {
    enum class TStatus {
        Asked,   // waiting for a session's bind
        Bound,   // bound in the current session
        Waiting, // lost with a portal that went away; asked again when one is back
    };

    struct TRegistration {
        std::uint64_t Serial; // never reused: queued records find their registration by it
        HWND Window;
        int Id;
        UINT Modifiers;
        UINT VirtualKey;
        TShortcut Shortcut;
        TStatus Status = TStatus::Asked;
        bool Returning = false; // lost with the portal, asked again of the new one
        bool InFlight = false;  // a press of it is queued or being delivered
    };

    struct TDescription {
        HWND Window;
        int Id;
        std::string Text;
    };

    // A record to deliver; Serial names the registration of a WM_HOTKEY (0
    // for the other messages, which go to the window whatever it holds).
    struct TQueued {
        std::uint64_t Serial;
        HWND Window;
        TMessage Message;
    };

    enum class TIntroduction { NotYet, Asking, Done };

    sd_bus* Bus = nullptr;
    TPortalOptions Options;
    TPortalLink Link;
    bool Usable = false;
    TDescriptor Epoll;
    TDescriptor Timer;
    TSlot OwnerMatch;
    TSlot ActivatedMatch;
    TSlot RegisterCall;
    TIntroduction Introduction = TIntroduction::NotYet;
    std::unique_ptr<TPortalSession> Current;
    std::vector<std::unique_ptr<TPortalSession>> Retiring; // closed while being created
    std::vector<std::unique_ptr<TPortalSession>> Finished; // freed after the callbacks returned
    std::uint64_t Sessions = 0;
    unsigned SessionsOfOwner = 0;
    bool Changed = false;
    bool MoreToRead = false;
    int Processing = 0;
    std::uint64_t NextSerial = 1;
    THotKeyWindows Windows;
    std::vector<TRegistration> Registrations;
    std::vector<TDescription> Descriptions;
    std::deque<TQueued> Pending;

    TState(sd_bus* bus, TPortalOptions options) : Bus(bus), Options(std::move(options)) {
        Link.Bus = Bus;
    }

    ~TState() {
        // Sessions first: they close at the portal through the connection.
        Current.reset();
        Retiring.clear();
        Finished.clear();
        OwnerMatch.reset();
        ActivatedMatch.reset();
        RegisterCall.reset();
        // A connection that never got going (a bus that does not answer) is
        // not flushed: sd-bus would wait for it without a limit.
        if (Usable) {
            sd_bus_flush_close_unref(Bus);
        } else {
            sd_bus_close_unref(Bus);
        }
    }
    TState(const TState&) = delete;
    TState& operator=(const TState&) = delete;

    // ---- Start ----

    // Subscribes to the portal's owner changes and activations, then asks who
    // owns the portal and whether it has GlobalShortcuts; false when either
    // fails or `deadline` (µs) passes first.
    bool Start(std::uint64_t deadline) {
        // The unique name is known once the bus has answered Hello; sd-bus
        // would wait for that without a limit, so wait here, bounded.
        while (sd_bus_is_ready(Bus) <= 0) {
            if (!Wait(deadline)) {
                return false;
            }
        }
        const char* unique = nullptr;
        if (sd_bus_get_unique_name(Bus, &unique) < 0 || unique == nullptr) {
            return false;
        }
        Link.Sender = SenderElement(unique);
        sd_bus_slot* slot = nullptr;
        const std::string ownerRule = std::string("type='signal',sender='") + BusName + "',path='" +
                                      BusPath + "',interface='" + BusName +
                                      "',member='NameOwnerChanged',arg0='" + PortalName + "'";
        if (sd_bus_add_match_async(Bus, &slot, ownerRule.c_str(), &TState::OnOwnerChanged, nullptr,
                                   this) < 0) {
            return false;
        }
        OwnerMatch.reset(slot);
        if (sd_bus_match_signal_async(Bus, &slot, PortalName, PortalPath, ShortcutsInterface,
                                      "Activated", &TState::OnActivated, nullptr, this) < 0) {
            return false;
        }
        ActivatedMatch.reset(slot);

        // Both questions at once, each bounded by what is left of the time.
        const std::uint64_t now = NowMicroseconds();
        const std::uint64_t left = deadline > now ? deadline - now : 1;
        struct TProbe {
            bool Answered = false;
            bool Ok = false;
            std::string Value;
        } owner, version;
        auto onOwner = [](sd_bus_message* m, void* userdata, sd_bus_error*) -> int {
            auto* probe = static_cast<TProbe*>(userdata);
            const char* name = nullptr;
            probe->Answered = true;
            probe->Ok = sd_bus_message_get_error(m) == nullptr &&
                        sd_bus_message_read(m, "s", &name) >= 0 && name != nullptr;
            probe->Value = probe->Ok ? name : "";
            return 0;
        };
        auto onVersion = [](sd_bus_message* m, void* userdata, sd_bus_error*) -> int {
            auto* probe = static_cast<TProbe*>(userdata);
            std::uint32_t value = 0;
            probe->Answered = true;
            probe->Ok = sd_bus_message_get_error(m) == nullptr &&
                        sd_bus_message_read(m, "v", "u", &value) >= 0;
            return 0;
        };
        TSlot ownerCall;
        TSlot versionCall;
        if (!Call(ownerCall, BusName, BusPath, BusName, "GetNameOwner", onOwner, &owner, left,
                  [](sd_bus_message* m) { return sd_bus_message_append(m, "s", PortalName); }) ||
            !Call(versionCall, PortalName, PortalPath, "org.freedesktop.DBus.Properties", "Get",
                  onVersion, &version, left, [](sd_bus_message* m) {
                      return sd_bus_message_append(m, "ss", ShortcutsInterface, "version");
                  })) {
            return false;
        }
        while (!owner.Answered || !version.Answered) {
            if (!Wait(deadline)) {
                return false;
            }
        }
        if (!owner.Ok || !version.Ok) {
            return false;
        }
        Link.Owner = owner.Value;
        return OpenDescriptor();
    }

    template <typename Append>
    bool Call(TSlot& slot, const char* destination, const char* path, const char* interface,
              const char* member, sd_bus_message_handler_t handler, void* userdata,
              std::uint64_t usec, Append&& append) {
        sd_bus_message* raw = nullptr;
        if (sd_bus_message_new_method_call(Bus, &raw, destination, path, interface, member) < 0) {
            return false;
        }
        TBusMessage m(raw);
        sd_bus_slot* made = nullptr;
        if (append(m.get()) < 0 ||
            sd_bus_call_async(Bus, &made, m.get(), handler, userdata, usec) < 0) {
            return false;
        }
        slot.reset(made);
        return true;
    }

    // Processes the bus once, or waits for it until `deadline` (µs); false
    // when the time is up or the connection failed.
    bool Wait(std::uint64_t deadline) {
        const int r = sd_bus_process(Bus, nullptr);
        if (r < 0) {
            return false;
        }
        if (r > 0) {
            return true;
        }
        const std::uint64_t now = NowMicroseconds();
        if (now >= deadline) {
            return false;
        }
        return sd_bus_wait(Bus, deadline - now) >= 0;
    }

    // One descriptor for the event loop: the bus's, and a timer for what is due.
    bool OpenDescriptor() {
        Epoll.Fd = epoll_create1(EPOLL_CLOEXEC);
        Timer.Fd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
        if (Epoll.Fd < 0 || Timer.Fd < 0) {
            return false;
        }
        epoll_event busEvent{};
        busEvent.events = EPOLLIN;
        epoll_event timerEvent{};
        timerEvent.events = EPOLLIN;
        Usable = epoll_ctl(Epoll.Fd, EPOLL_CTL_ADD, sd_bus_get_fd(Bus), &busEvent) == 0 &&
                 epoll_ctl(Epoll.Fd, EPOLL_CTL_ADD, Timer.Fd, &timerEvent) == 0;
        return Usable;
    }

    // Arms the timer for the earliest of: sd-bus's own time-out, an answer
    // the desktop owes, and work left over (at once).
    void ArmTimer() {
        std::uint64_t due = 0;
        auto consider = [&](std::uint64_t at) {
            if (at != 0 && at != UINT64_MAX && (due == 0 || at < due)) {
                due = at;
            }
        };
        std::uint64_t busTimeout = 0;
        if (sd_bus_get_timeout(Bus, &busTimeout) > 0) {
            consider(busTimeout);
        }
        if (Current) {
            consider(Current->Deadline());
        }
        for (const auto& s : Retiring) {
            consider(s->Deadline());
        }
        if (MoreToRead) {
            consider(1);
        }
        itimerspec wake{};
        if (due != 0) {
            // An absolute time already past fires at once.
            wake.it_value.tv_sec = static_cast<time_t>(due / 1'000'000u);
            wake.it_value.tv_nsec = static_cast<long>((due % 1'000'000u) * 1'000u);
            if (wake.it_value.tv_sec == 0 && wake.it_value.tv_nsec == 0) {
                wake.it_value.tv_nsec = 1;
            }
        }
        timerfd_settime(Timer.Fd, TFD_TIMER_ABSTIME, &wake, nullptr);
    }

    // ---- The portal's owner ----

    static int OnOwnerChanged(sd_bus_message* m, void* userdata, sd_bus_error*) {
        auto* self = static_cast<TState*>(userdata);
        // Only the bus itself tells who owns a name.
        const char* sender = sd_bus_message_get_sender(m);
        if (sender == nullptr || std::strcmp(sender, BusName) != 0) {
            return 0;
        }
        const char* name = nullptr;
        const char* oldOwner = nullptr;
        const char* newOwner = nullptr;
        if (sd_bus_message_read(m, "sss", &name, &oldOwner, &newOwner) < 0 ||
            std::strcmp(name, PortalName) != 0) {
            return 0;
        }
        GuardCallback([&] {
            if (*oldOwner != '\0' && self->Link.Owner == oldOwner) {
                self->PortalGone();
            }
            if (*newOwner != '\0') {
                self->PortalBack(newOwner);
            }
        });
        return 0;
    }

    // The portal's process ended: every key ends with one line, and is asked
    // for again when a portal is back.
    void PortalGone() {
        Link.Owner.clear();
        Introduction = TIntroduction::NotYet;
        RegisterCall.reset();
        Retire(Current);
        for (auto& s : Retiring) {
            Finished.push_back(std::move(s));
        }
        Retiring.clear();
        std::vector<TShortcut> lost;
        for (TRegistration& r : Registrations) {
            if (r.Status == TStatus::Waiting) {
                continue;
            }
            r.Status = TStatus::Waiting;
            r.Returning = false;
            lost.push_back(r.Shortcut);
            Pending.push_back(
                {0, r.Window, TMessage{WM_HOTKEYLOST, static_cast<WPARAM>(r.Id), 0, 0}});
        }
        if (!lost.empty()) {
            std::ranges::sort(lost, {}, &TShortcut::Id);
            std::fprintf(stderr,
                         "quillet: the desktop portal went away; the hot keys %s no longer "
                         "reach the tool\n",
                         JoinedTriggers(lost).c_str());
        }
    }

    void PortalBack(const char* owner) {
        Link.Owner = owner;
        SessionsOfOwner = 0;
        Introduction = TIntroduction::NotYet;
        for (TRegistration& r : Registrations) {
            if (r.Status == TStatus::Waiting) {
                r.Status = TStatus::Asked;
                r.Returning = true;
                Changed = true;
            }
        }
    }

    // ---- Registrations ----

    std::string DescriptionOf(HWND window, int id, const std::string& trigger) const {
        for (const TDescription& d : Descriptions) {
            if (d.Window == window && d.Id == id) {
                return d.Text;
            }
        }
        return trigger;
    }

    // Every registration to ask the portal for, as it is asked: sorted.
    [[nodiscard]] std::vector<TShortcut> Wanted() const {
        std::vector<TShortcut> wanted;
        for (const TRegistration& r : Registrations) {
            if (r.Status != TStatus::Waiting) {
                wanted.push_back(r.Shortcut);
            }
        }
        std::ranges::sort(wanted, {}, &TShortcut::Id);
        return wanted;
    }

    TRegistration* BySerial(std::uint64_t serial) noexcept {
        const auto found = std::ranges::find(Registrations, serial, &TRegistration::Serial);
        return found == Registrations.end() ? nullptr : &*found;
    }

    // Ends the registrations of `shortcuts` without a call of UnregisterHotKey:
    // each window is told with WM_HOTKEYLOST (unless it was told already, when
    // the portal went away), and the identifiers are free.
    void End(const std::vector<TShortcut>& shortcuts) {
        for (const TShortcut& s : shortcuts) {
            const auto found = std::ranges::find_if(Registrations, [&](const TRegistration& r) {
                return r.Shortcut.Id == s.Id && r.Status != TStatus::Waiting;
            });
            if (found == Registrations.end()) {
                continue;
            }
            if (!found->Returning) {
                Pending.push_back({0, found->Window,
                                   TMessage{WM_HOTKEYLOST, static_cast<WPARAM>(found->Id), 0, 0}});
            }
            Registrations.erase(found);
        }
    }

    // ---- Sessions ----

    // Brings the portal in line with the registrations: an unchanged set keeps
    // its session, a changed one gets a new session (the portal binds once
    // per session), an empty one none. The program is introduced to the
    // portal first, and its answer awaited.
    void Flush() {
        if (!Changed || !Usable || Link.Owner.empty()) {
            return;
        }
        std::vector<TShortcut> wanted = Wanted();
        if (Current && Current->Asked() == wanted) {
            Changed = false;
            // The same keys under other identifiers (items that changed
            // places): the bound session serves them as it is.
            if (Current->State() == TPortalSession::TState::Bound) {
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
                return; // flushed again once the portal has answered
            }
        }
        Changed = false;
        Retire(Current);
        for (TRegistration& r : Registrations) {
            if (r.Status == TStatus::Bound) {
                r.Status = TStatus::Asked; // the new session decides
            }
        }
        StartSession(std::move(wanted));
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
        if (id.empty()) {
            return;
        }
        const bool sent = Call(
            RegisterCall, PortalName, PortalPath, RegistryInterface, "Register",
            &TState::OnRegistered, this,
            static_cast<std::uint64_t>(Options.CreateTimeout.count()) * 1000u,
            [&](sd_bus_message* m) { return sd_bus_message_append(m, "sa{sv}", id.c_str(), 0); });
        if (sent) {
            Introduction = TIntroduction::Asking;
        }
    }

    static int OnRegistered(sd_bus_message* reply, void* userdata, sd_bus_error*) {
        auto* self = static_cast<TState*>(userdata);
        GuardCallback([&] {
            self->RegisterCall.reset();
            self->Introduction = TIntroduction::Done;
            const sd_bus_error* error = sd_bus_message_get_error(reply);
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
        ++SessionsOfOwner;
        // The same token from run to run: desktops name the program's shortcut
        // settings after it.
        std::string token = SessionsOfOwner == 1 ? std::string("quillet")
                                                 : "quillet" + std::to_string(SessionsOfOwner);
        TPortalSession::TEvents events;
        events.Bound = [this] { Settle(*Current); };
        events.Ended = [this](const std::string& line) { SessionEnded(line); };
        // The window the desktop's dialog belongs to, when the platform could
        // name it ("" otherwise).
        std::string parent = Options.Program.ParentWindow ? Options.Program.ParentWindow() : "";
        Current = std::make_unique<TPortalSession>(
            Link, std::move(wanted), std::move(token), std::move(parent),
            TSessionTimeouts{Options.CreateTimeout, Options.BindTimeout}, std::move(events));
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
            End(Current->Asked());
            Finished.push_back(std::move(Current));
        }
    }

    // Registrations asked for in the bound `session`: those it bound are
    // bound, the others end with one line. Keys bound again after the portal
    // came back are told to their windows, in one line.
    void Settle(const TPortalSession& session) {
        std::vector<TShortcut> left;
        std::vector<TShortcut> back;
        for (TRegistration& r : Registrations) {
            const bool asked =
                std::ranges::find(session.Asked(), r.Shortcut) != session.Asked().end();
            if (r.Status != TStatus::Asked || !asked) {
                continue; // a later request: the next session asks for it
            }
            if (!session.Binds(r.Shortcut.Id)) {
                left.push_back(r.Shortcut);
                continue;
            }
            r.Status = TStatus::Bound;
            if (std::exchange(r.Returning, false)) {
                back.push_back(r.Shortcut);
                Pending.push_back(
                    {0, r.Window, TMessage{WM_HOTKEYREGAINED, static_cast<WPARAM>(r.Id), 0, 0}});
            }
        }
        std::ranges::sort(left, {}, &TShortcut::Id);
        std::ranges::sort(back, {}, &TShortcut::Id);
        if (!back.empty()) {
            std::fprintf(stderr,
                         "quillet: the desktop portal is back; the hot keys %s reach "
                         "the tool again\n",
                         JoinedTriggers(back).c_str());
        }
        if (!left.empty()) {
            std::fprintf(stderr, "quillet: the desktop did not bind the hot keys %s\n",
                         JoinedTriggers(left).c_str());
            End(left);
        }
        // A session that holds none of the keys is of no use: it is closed.
        const bool holds = std::ranges::any_of(
            Registrations, [](const TRegistration& r) { return r.Status == TStatus::Bound; });
        if (!holds && Current.get() == &session) {
            Retire(Current);
        }
    }

    // ---- Activations and delivery ----

    static int OnActivated(sd_bus_message* m, void* userdata, sd_bus_error*) {
        auto* self = static_cast<TState*>(userdata);
        // Only the portal presses the tool's keys.
        if (!self->Link.FromPortal(m)) {
            return 0;
        }
        const char* sessionHandle = nullptr;
        const char* id = nullptr;
        if (sd_bus_message_read(m, "os", &sessionHandle, &id) < 0) {
            return 0;
        }
        GuardCallback([&] { self->Activated(sessionHandle, id); });
        return 0;
    }

    void Activated(std::string_view sessionHandle, std::string_view id) {
        if (!Current || Current->Handle() != sessionHandle || !Current->Activates(id)) {
            return;
        }
        const auto found = std::ranges::find_if(Registrations, [&](const TRegistration& r) {
            return r.Shortcut.Id == id && r.Status != TStatus::Waiting;
        });
        // One press of a key at a time: one still queued or being delivered
        // (a prompt it opened is still open) takes the others.
        if (found == Registrations.end() || found->InFlight) {
            return;
        }
        found->InFlight = true;
        Pending.push_back({found->Serial, found->Window,
                           HotKeyMessage(found->Id, found->Modifiers, found->VirtualKey)});
    }

    // Delivers the queued records, outside sd-bus's processing: a window
    // procedure may run a modal loop that dispatches again, and sd-bus does
    // not process while it is processing.
    void DeliverPending() {
        while (!Pending.empty()) {
            TQueued record = Pending.front();
            Pending.pop_front();
            if (record.Serial != 0) {
                // A key given back, or no longer bound, meanwhile: dropped.
                // A key that waits for the portal's return takes the first
                // press the next portal sends.
                TRegistration* r = BySerial(record.Serial);
                if (r == nullptr || r->Status == TStatus::Waiting) {
                    if (r != nullptr) {
                        r->InFlight = false;
                    }
                    continue;
                }
            }
            Windows.Deliver(record.Window,
                            record.Message); // a window released meanwhile gets nothing
            if (TRegistration* r = record.Serial != 0 ? BySerial(record.Serial) : nullptr) {
                r->InFlight = false;
            }
        }
    }

    void Lost(int code) {
        Usable = false;
        std::fprintf(stderr,
                     "quillet: the session bus connection was lost (%s); hot keys "
                     "stopped\n",
                     std::strerror(-code));
        for (const TRegistration& r : Registrations) {
            Pending.push_back(
                {0, r.Window, TMessage{WM_HOTKEYLOST, static_cast<WPARAM>(r.Id), 0, 0}});
        }
        Registrations.clear();
    }

    // Reads what the bus holds, a bounded number of messages per call; only a
    // closed connection counts as lost (sd-bus answers a nested call while it
    // processes with EBUSY).
    void Process() {
        ++Processing;
        MoreToRead = false;
        for (int n = 0; n < MessagesPerDispatch; ++n) {
            const int r = sd_bus_process(Bus, nullptr);
            if (r < 0) {
                if (r != -EBUSY && sd_bus_is_open(Bus) <= 0) {
                    Lost(r);
                }
                break;
            }
            if (r == 0) {
                break;
            }
            MoreToRead = n + 1 == MessagesPerDispatch;
        }
        --Processing;
    }

    void CheckDeadlines() {
        std::uint64_t expirations = 0;
        // Clears the timer's readiness; nothing to read when it did not fire.
        static_cast<void>(read(Timer.Fd, &expirations, sizeof expirations) > 0);
        const std::uint64_t now = NowMicroseconds();
        if (Current) {
            Current->CheckDeadline(now);
        }
        for (auto& s : Retiring) {
            if (s) {
                s->CheckDeadline(now);
            }
        }
    }

    void Dispatch() {
        if (!Usable || Processing > 0) {
            return; // called from inside sd-bus's processing: the outer call goes on
        }
        Process();
        if (Usable) {
            CheckDeadlines();
        }
        for (auto& s : Retiring) {
            if (s && s->Done()) {
                Finished.push_back(std::move(s));
            }
        }
        std::erase(Retiring, nullptr);
        // The registrations of this turn of the loop go out together.
        Flush();
        if (Usable) {
            sd_bus_flush(Bus);
            ArmTimer();
        }
        Finished.clear();
        DeliverPending();
    }
};

std::unique_ptr<TPortalHotKeyBackend> TPortalHotKeyBackend::Connect(TPortalOptions options) {
    const auto probe = static_cast<std::uint64_t>(options.ProbeTime.count()) * 1000u;
    const std::uint64_t deadline = NowMicroseconds() + probe;
    sd_bus* bus = nullptr;
    if (sd_bus_open_user(&bus) < 0) {
        return nullptr;
    }
    auto state = std::make_unique<TState>(bus, std::move(options));
    if (!state->Start(deadline)) {
        return nullptr;
    }
    return std::unique_ptr<TPortalHotKeyBackend>(new TPortalHotKeyBackend(std::move(state)));
}

TPortalHotKeyBackend::TPortalHotKeyBackend(std::unique_ptr<TState> state)
    : state_(std::move(state)) {}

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
    if (!s.Usable || s.Link.Owner.empty() || !s.Windows.Contains(w) || trigger.empty()) {
        return false;
    }
    auto same = [&](const TState::TRegistration& r) {
        return (r.Window == w && r.Id == id) ||
               (r.Modifiers == modifiers && r.VirtualKey == virtualKey);
    };
    // A key lost with an earlier portal was given up by its window (it was
    // told so): a new request replaces it.
    std::erase_if(s.Registrations,
                  [&](const auto& r) { return r.Status == TState::TStatus::Waiting && same(r); });
    if (std::ranges::any_of(s.Registrations, same)) {
        return false;
    }
    TShortcut shortcut{Lowered(trigger), s.DescriptionOf(w, id, trigger), trigger};
    s.Registrations.push_back({s.NextSerial++, w, id, modifiers, virtualKey, std::move(shortcut)});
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
    const bool held = found->Status != TState::TStatus::Waiting;
    s.Registrations.erase(found);
    s.Changed = true;
    if (s.Registrations.empty()) {
        s.Flush();
        sd_bus_flush(s.Bus);
    }
    return held;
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
    return state_->Usable ? state_->Epoll.Fd : -1;
}

void TPortalHotKeyBackend::DispatchPending() noexcept {
    GuardCallback([&] { state_->Dispatch(); });
}

std::string TPortalHotKeyBackend::SessionHandle() const {
    const auto& current = state_->Current;
    return current ? current->Handle() : std::string();
}

bool TPortalHotKeyBackend::Bound() const noexcept {
    const auto& current = state_->Current;
    return current && current->State() == TPortalSession::TState::Bound;
}

std::uint64_t TPortalHotKeyBackend::SessionCount() const noexcept {
    return state_->Sessions;
}

std::string TPortalHotKeyBackend::UniqueName() const {
    const char* unique = nullptr;
    return sd_bus_get_unique_name(state_->Bus, &unique) >= 0 && unique ? unique : "";
}

} // namespace quillet::platform
