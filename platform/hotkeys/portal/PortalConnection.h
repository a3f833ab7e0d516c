#pragma once
// The portal backend's connection to the session bus (sd-bus): the bounded
// start and probe, the portal's owner followed, the one descriptor an event
// loop waits on (the bus and a timer), and the bounded processing of what the
// bus holds.
//
// It reports what happens as events and knows nothing of keys or sessions:
// a press the portal sent (only from the portal's current owner), the owner
// gone and a new one back (only as the bus itself tells it), and the
// connection lost.
//
// A connection opened to await a late portal stays open when the portal has
// not answered within the start-up bound: it keeps waiting for the answer, and
// asks again whenever a new owner takes the portal's name (a portal started
// later); Ready() turns true once a portal with GlobalShortcuts answered. Events are reported from
// inside Process(); sd-bus does not process while it is processing, so a handler must not wait on
// the bus.

#include "platform/hotkeys/portal/PortalBus.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quillet::platform::portal {

class TPortalConnection {
public:
    struct TEvents {
        // The portal's Activated and Deactivated for the shortcut `id` in `session`.
        std::function<void(std::string_view session, std::string_view id)> Activated;
        std::function<void(std::string_view session, std::string_view id)> Deactivated;
        // The portal's ShortcutsChanged for `session`: the desktop's settings
        // changed its shortcuts, listed with the triggers they have now.
        std::function<void(std::string_view session, const std::vector<TListedShortcut>& listed)>
            ShortcutsChanged;
        // The portal's owner left the bus (its process ended); Link().Owner is
        // empty already.
        std::function<void()> OwnerGone;
        // A new owner took the portal's name; Link().Owner names it already.
        std::function<void()> OwnerBack;
        // The desktop's backend behind the portal (Plasma's) left the bus, or
        // a new one took its name (only as the bus itself tells it).
        std::function<void()> BackendGone;
        std::function<void()> BackendBack;
        // The connection closed; `code` is the errno sd-bus gave.
        std::function<void(int code)> Lost;
    };

    // Opens the session bus, subscribes to the portal's owner and presses,
    // and asks who owns the portal and whether it has GlobalShortcuts, all
    // within `probeTime` even when the bus does not answer; null when any of
    // it fails or the time is up.
    // With a non-zero `lateTime`, a bus that answered within `probeTime`
    // while the portal did not (or had no GlobalShortcuts) gives a connection
    // that is not Ready() yet and awaits the portal: each question then
    // waits up to `lateTime` for its answer.
    [[nodiscard]] static std::unique_ptr<TPortalConnection>
    Open(std::chrono::milliseconds probeTime, TEvents events,
         std::chrono::milliseconds lateTime = std::chrono::milliseconds(0));
    // Closes the connection; a connection that was usable sends what it
    // still holds first.
    ~TPortalConnection();
    TPortalConnection(const TPortalConnection&) = delete;
    TPortalConnection& operator=(const TPortalConnection&) = delete;

    [[nodiscard]] const TPortalLink& Link() const noexcept { return link_; }
    // Whether the connection is open and the portal may be asked: false once
    // it was lost.
    [[nodiscard]] bool Usable() const noexcept { return usable_; }
    // Whether a portal with GlobalShortcuts answered (Link().Owner names it);
    // until then the portal is not asked anything else and sends nothing.
    [[nodiscard]] bool Ready() const noexcept { return ready_; }
    // Readable when the bus has messages or the timer is due; -1 once lost.
    [[nodiscard]] int Descriptor() const noexcept;
    // Whether Process() is running further up the stack.
    [[nodiscard]] bool Processing() const noexcept { return processing_ > 0; }
    [[nodiscard]] std::string UniqueName() const;

    // Replaces the bus connection with a new one (a new unique name), keeping
    // the descriptor, the subscriptions and the portal's owner; the old one
    // is closed, which ends at the portal whatever it still had open there.
    // Everything made on the old connection (calls, sessions) must be gone
    // before. Waits up to `bound` for the bus; a connection that cannot be
    // renewed is lost (the Lost event). Not from inside Process().
    bool Renew(std::chrono::milliseconds bound);
    // Reads what the bus holds, a bounded number of messages, reporting events.
    void Process();
    // Clears the timer's readiness (before the deadlines it stands for are checked).
    void TakeTimer() noexcept;
    // Sends every queued message now.
    void SendQueued() noexcept;
    // Arms the timer for the earliest of `due` (µs, CLOCK_MONOTONIC; 0: none),
    // sd-bus's own time-out, and messages left over by a bounded Process (at once).
    void ArmTimer(std::uint64_t due) noexcept;

    // Calls `member` asynchronously with the arguments `append` adds; the
    // answer (or error, or sd-bus's time-out after `timeout`) goes to
    // `handler`. False when the call could not be sent.
    template <typename Append>
    bool Call(TSlot& slot, const char* destination, const char* path, const char* interface,
              const char* member, sd_bus_message_handler_t handler, void* userdata,
              std::chrono::microseconds timeout, Append&& append) {
        sd_bus_message* raw = nullptr;
        if (sd_bus_message_new_method_call(link_.Bus, &raw, destination, path, interface, member) <
            0) {
            return false;
        }
        TBusMessage m(raw);
        sd_bus_slot* made = nullptr;
        if (append(m.get()) < 0 ||
            sd_bus_call_async(link_.Bus, &made, m.get(), handler, userdata,
                              static_cast<std::uint64_t>(timeout.count())) < 0) {
            return false;
        }
        slot.reset(made);
        return true;
    }

private:
    TPortalConnection(sd_bus* bus, TEvents events);
    bool Start(std::uint64_t deadline, std::chrono::milliseconds lateTime);
    bool AskVersion(std::chrono::microseconds timeout);
    static int OnVersion(sd_bus_message* m, void* userdata, sd_bus_error*);
    bool Greet(sd_bus* bus, std::uint64_t deadline);
    bool Subscribe();
    void Unsubscribe() noexcept;
    bool Wait(sd_bus* bus, std::uint64_t deadline);
    bool OpenDescriptor();
    static int OnOwnerChanged(sd_bus_message* m, void* userdata, sd_bus_error*);
    static int OnActivated(sd_bus_message* m, void* userdata, sd_bus_error*);
    static int OnDeactivated(sd_bus_message* m, void* userdata, sd_bus_error*);
    void Report(sd_bus_message* m,
                const std::function<void(std::string_view, std::string_view)>& event);
    static int OnBackendOwnerChanged(sd_bus_message* m, void* userdata, sd_bus_error*);
    static int OnShortcutsChanged(sd_bus_message* m, void* userdata, sd_bus_error*);

    // A descriptor closed with its owner.
    struct TDescriptor {
        int Fd = -1;
        TDescriptor() = default;
        ~TDescriptor();
        TDescriptor(const TDescriptor&) = delete;
        TDescriptor& operator=(const TDescriptor&) = delete;
    };

    TPortalLink link_;
    TEvents events_;
    bool usable_ = false;
    bool ready_ = false;
    // The probe: how long a question awaits its answer once the start-up
    // bound has passed (0: not awaited), the question out, and whether a new
    // owner took the name while it was out (asked once more when it fails).
    std::chrono::microseconds lateTime_{0};
    TSlot versionCall_;
    bool ownerSeen_ = false;
    bool moreToRead_ = false;
    int processing_ = 0;
    TDescriptor epoll_;
    TDescriptor timer_;
    TSlot ownerMatch_;
    TSlot activatedMatch_;
    TSlot deactivatedMatch_;
    TSlot changedMatch_;
    TSlot backendMatch_;
};

} // namespace quillet::platform::portal
