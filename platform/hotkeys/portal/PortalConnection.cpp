#include "platform/hotkeys/portal/PortalConnection.h"

#include "platform/Exceptions.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <sys/epoll.h>
#include <sys/timerfd.h>
#include <unistd.h>
#include <utility>

namespace quillet::platform::portal {

namespace {

// The sd-bus messages one Process reads at most; the rest waits for the next
// turn of the event loop, so that a flood cannot starve the window.
constexpr int MessagesPerProcess = 256;

} // namespace

TPortalConnection::TDescriptor::~TDescriptor() {
    if (Fd >= 0) {
        close(Fd);
    }
}

TPortalConnection::TPortalConnection(sd_bus* bus, TEvents events) : events_(std::move(events)) {
    link_.Bus = bus;
}

TPortalConnection::~TPortalConnection() {
    Unsubscribe();
    // A connection that never got going (a bus that does not answer) is not
    // flushed: sd-bus would wait for it without a limit.
    if (link_.Bus == nullptr) {
        return;
    }
    if (usable_) {
        sd_bus_flush_close_unref(link_.Bus);
    } else {
        sd_bus_close_unref(link_.Bus);
    }
}

std::unique_ptr<TPortalConnection> TPortalConnection::Open(std::chrono::milliseconds probeTime,
                                                           TEvents events,
                                                           std::chrono::milliseconds lateTime) {
    const std::uint64_t deadline =
        MonotonicMicroseconds() + static_cast<std::uint64_t>(probeTime.count()) * 1000u;
    sd_bus* bus = nullptr;
    if (sd_bus_open_user(&bus) < 0) {
        return nullptr;
    }
    std::unique_ptr<TPortalConnection> connection(new TPortalConnection(bus, std::move(events)));
    if (!connection->Start(deadline, lateTime)) {
        return nullptr;
    }
    return connection;
}

// Subscribes to the portal's owner changes and activations, then asks the
// portal whether it has GlobalShortcuts (a question that starts a portal the
// bus can activate); false when the bus does not answer by `deadline` (µs), or
// the portal does not either and no late answer is awaited.
bool TPortalConnection::Start(std::uint64_t deadline, std::chrono::milliseconds lateTime) {
    if (!Greet(link_.Bus, deadline) || !Subscribe()) {
        return false;
    }

    // A session's bus starts the portal when it is first called: the question
    // starts it, and the portal is the one that answers. Awaited, the answer
    // may come after the start-up bound.
    lateTime_ = std::chrono::duration_cast<std::chrono::microseconds>(lateTime);
    const std::uint64_t now = MonotonicMicroseconds();
    const std::chrono::microseconds left(deadline > now ? deadline - now : 1);
    if (!AskVersion(lateTime_.count() > 0 ? lateTime_ : left)) {
        return false;
    }
    while (!ready_ && versionCall_) {
        if (!Wait(link_.Bus, deadline)) {
            break;
        }
    }
    if (!ready_ && (lateTime_.count() == 0 || sd_bus_is_open(link_.Bus) <= 0)) {
        return false;
    }
    return OpenDescriptor();
}

// Waits, bounded, until `bus` has its unique name (sd-bus would wait for the
// bus's answer to Hello without a limit); false when `deadline` (µs) passed.
bool TPortalConnection::Greet(sd_bus* bus, std::uint64_t deadline) {
    while (sd_bus_is_ready(bus) <= 0) {
        if (!Wait(bus, deadline)) {
            return false;
        }
    }
    const char* unique = nullptr;
    if (sd_bus_get_unique_name(bus, &unique) < 0 || unique == nullptr) {
        return false;
    }
    link_.Sender = SenderElement(unique);
    return true;
}

// Subscribes on the link's bus to the portal's and the backend's owner
// changes and to the portal's signals.
bool TPortalConnection::Subscribe() {
    sd_bus* bus = link_.Bus;
    sd_bus_slot* slot = nullptr;
    const std::string ownerRule = std::string("type='signal',sender='") + BusName + "',path='" +
                                  BusPath + "',interface='" + BusName +
                                  "',member='NameOwnerChanged',arg0='" + PortalName + "'";
    if (sd_bus_add_match_async(bus, &slot, ownerRule.c_str(), &OnOwnerChanged, nullptr, this) < 0) {
        return false;
    }
    ownerMatch_.reset(slot);
    const std::string backendRule = std::string("type='signal',sender='") + BusName + "',path='" +
                                    BusPath + "',interface='" + BusName +
                                    "',member='NameOwnerChanged',arg0='" + KdeBackendName + "'";
    if (sd_bus_add_match_async(bus, &slot, backendRule.c_str(), &OnBackendOwnerChanged, nullptr,
                               this) < 0) {
        return false;
    }
    backendMatch_.reset(slot);
    if (sd_bus_match_signal_async(bus, &slot, PortalName, PortalPath, ShortcutsInterface,
                                  "Activated", &OnActivated, nullptr, this) < 0) {
        return false;
    }
    activatedMatch_.reset(slot);
    if (sd_bus_match_signal_async(bus, &slot, PortalName, PortalPath, ShortcutsInterface,
                                  "Deactivated", &OnDeactivated, nullptr, this) < 0) {
        return false;
    }
    deactivatedMatch_.reset(slot);
    if (sd_bus_match_signal_async(bus, &slot, PortalName, PortalPath, ShortcutsInterface,
                                  "ShortcutsChanged", &OnShortcutsChanged, nullptr, this) < 0) {
        return false;
    }
    changedMatch_.reset(slot);
    return true;
}

void TPortalConnection::Unsubscribe() noexcept {
    ownerMatch_.reset();
    activatedMatch_.reset();
    deactivatedMatch_.reset();
    changedMatch_.reset();
    backendMatch_.reset();
    versionCall_.reset();
}

bool TPortalConnection::Renew(std::chrono::milliseconds bound) {
    if (!usable_ || processing_ > 0) {
        return false;
    }
    const std::uint64_t deadline =
        MonotonicMicroseconds() + static_cast<std::uint64_t>(bound.count()) * 1000u;
    sd_bus* fresh = nullptr;
    bool renewed = sd_bus_open_user(&fresh) >= 0;
    // The old connection goes first: closing it also ends, at the portal,
    // every session it still had open there.
    Unsubscribe();
    epoll_ctl(epoll_.Fd, EPOLL_CTL_DEL, sd_bus_get_fd(link_.Bus), nullptr);
    sd_bus_flush_close_unref(link_.Bus);
    link_.Bus = fresh;
    if (renewed) {
        epoll_event busEvent{};
        busEvent.events = EPOLLIN;
        renewed = Greet(fresh, deadline) && Subscribe() &&
                  epoll_ctl(epoll_.Fd, EPOLL_CTL_ADD, sd_bus_get_fd(fresh), &busEvent) == 0;
    }
    if (!renewed) {
        usable_ = false;
        if (events_.Lost) {
            events_.Lost(-ECONNRESET);
        }
    }
    return renewed;
}

// Reads the portal's GlobalShortcuts version; the answer, within `timeout`,
// goes to OnVersion.
bool TPortalConnection::AskVersion(std::chrono::microseconds timeout) {
    ownerSeen_ = false;
    return Call(versionCall_, PortalName, PortalPath, "org.freedesktop.DBus.Properties", "Get",
                &OnVersion, this, timeout, [](sd_bus_message* m) {
                    return sd_bus_message_append(m, "ss", ShortcutsInterface, "version");
                });
}

int TPortalConnection::OnVersion(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<TPortalConnection*>(userdata);
    GuardCallback([&] {
        self->versionCall_.reset();
        std::uint32_t value = 0;
        // The bus routes the reply from the name's owner: the portal.
        const char* sender = sd_bus_message_get_sender(m);
        if (sd_bus_message_get_error(m) == nullptr &&
            sd_bus_message_read(m, "v", "u", &value) >= 0 && sender != nullptr && *sender != '\0') {
            self->link_.Owner = sender;
            self->ready_ = true;
            return;
        }
        // No portal, one without GlobalShortcuts, or none in time: asked
        // again when a new owner takes the name (at once when one took it
        // while this question was out).
        if (self->ownerSeen_ && self->lateTime_.count() > 0) {
            self->AskVersion(self->lateTime_);
        }
    });
    return 0;
}

// Processes `bus` once, or waits for it until `deadline` (µs); false when
// the time is up or the connection failed.
bool TPortalConnection::Wait(sd_bus* bus, std::uint64_t deadline) {
    const int r = sd_bus_process(bus, nullptr);
    if (r < 0) {
        return false;
    }
    if (r > 0) {
        return true;
    }
    const std::uint64_t now = MonotonicMicroseconds();
    if (now >= deadline) {
        return false;
    }
    return sd_bus_wait(bus, deadline - now) >= 0;
}

// One descriptor for the event loop: the bus's, and a timer for what is due.
bool TPortalConnection::OpenDescriptor() {
    epoll_.Fd = epoll_create1(EPOLL_CLOEXEC);
    timer_.Fd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (epoll_.Fd < 0 || timer_.Fd < 0) {
        return false;
    }
    epoll_event busEvent{};
    busEvent.events = EPOLLIN;
    epoll_event timerEvent{};
    timerEvent.events = EPOLLIN;
    usable_ = epoll_ctl(epoll_.Fd, EPOLL_CTL_ADD, sd_bus_get_fd(link_.Bus), &busEvent) == 0 &&
              epoll_ctl(epoll_.Fd, EPOLL_CTL_ADD, timer_.Fd, &timerEvent) == 0;
    return usable_;
}

int TPortalConnection::Descriptor() const noexcept {
    return usable_ ? epoll_.Fd : -1;
}

std::string TPortalConnection::UniqueName() const {
    const char* unique = nullptr;
    return sd_bus_get_unique_name(link_.Bus, &unique) >= 0 && unique ? unique : "";
}

// Only a closed connection counts as lost: sd-bus answers a nested call while
// it processes with EBUSY.
void TPortalConnection::Process() {
    ++processing_;
    moreToRead_ = false;
    for (int n = 0; n < MessagesPerProcess; ++n) {
        const int r = sd_bus_process(link_.Bus, nullptr);
        if (r < 0) {
            if (r != -EBUSY && sd_bus_is_open(link_.Bus) <= 0) {
                usable_ = false;
                if (events_.Lost) {
                    events_.Lost(r);
                }
            }
            break;
        }
        if (r == 0) {
            break;
        }
        moreToRead_ = n + 1 == MessagesPerProcess;
    }
    --processing_;
}

void TPortalConnection::TakeTimer() noexcept {
    std::uint64_t expirations = 0;
    // Nothing to read when it did not fire.
    static_cast<void>(read(timer_.Fd, &expirations, sizeof expirations) > 0);
}

void TPortalConnection::SendQueued() noexcept {
    if (usable_) {
        sd_bus_flush(link_.Bus);
    }
}

void TPortalConnection::ArmTimer(std::uint64_t due) noexcept {
    auto consider = [&](std::uint64_t at) {
        if (at != 0 && at != UINT64_MAX && (due == 0 || at < due)) {
            due = at;
        }
    };
    std::uint64_t busTimeout = 0;
    if (sd_bus_get_timeout(link_.Bus, &busTimeout) > 0) {
        consider(busTimeout);
    }
    if (moreToRead_) {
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
    timerfd_settime(timer_.Fd, TFD_TIMER_ABSTIME, &wake, nullptr);
}

namespace {

// The old and the new owner of `name` that the bus's NameOwnerChanged `m`
// tells; false when `m` is not that (only the bus itself tells who owns a name).
bool ReadOwnerChange(sd_bus_message* m, const char* name, const char*& oldOwner,
                     const char*& newOwner) {
    const char* sender = sd_bus_message_get_sender(m);
    const char* changed = nullptr;
    return sender != nullptr && std::strcmp(sender, BusName) == 0 &&
           sd_bus_message_read(m, "sss", &changed, &oldOwner, &newOwner) >= 0 &&
           std::strcmp(changed, name) == 0;
}

} // namespace

int TPortalConnection::OnOwnerChanged(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<TPortalConnection*>(userdata);
    const char* oldOwner = nullptr;
    const char* newOwner = nullptr;
    if (!ReadOwnerChange(m, PortalName, oldOwner, newOwner)) {
        return 0;
    }
    GuardCallback([&] {
        if (!self->ready_) {
            // Not taken yet: a new owner is asked whether it is the portal.
            if (*newOwner != '\0' && self->lateTime_.count() > 0) {
                if (self->versionCall_) {
                    self->ownerSeen_ = true;
                } else {
                    self->AskVersion(self->lateTime_);
                }
            }
            return;
        }
        if (*oldOwner != '\0' && self->link_.Owner == oldOwner) {
            self->link_.Owner.clear();
            if (self->events_.OwnerGone) {
                self->events_.OwnerGone();
            }
        }
        if (*newOwner != '\0') {
            self->link_.Owner = newOwner;
            if (self->events_.OwnerBack) {
                self->events_.OwnerBack();
            }
        }
    });
    return 0;
}

int TPortalConnection::OnActivated(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<TPortalConnection*>(userdata);
    self->Report(m, self->events_.Activated);
    return 0;
}

int TPortalConnection::OnDeactivated(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<TPortalConnection*>(userdata);
    self->Report(m, self->events_.Deactivated);
    return 0;
}

void TPortalConnection::Report(
    sd_bus_message* m, const std::function<void(std::string_view, std::string_view)>& event) {
    // Only the portal presses the tool's keys.
    const char* session = nullptr;
    const char* id = nullptr;
    if (!link_.FromPortal(m) || sd_bus_message_read(m, "os", &session, &id) < 0) {
        return;
    }
    GuardCallback([&] {
        if (event) {
            event(session, id);
        }
    });
}

int TPortalConnection::OnBackendOwnerChanged(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<TPortalConnection*>(userdata);
    const char* oldOwner = nullptr;
    const char* newOwner = nullptr;
    if (!self->ready_ || !ReadOwnerChange(m, KdeBackendName, oldOwner, newOwner)) {
        return 0;
    }
    GuardCallback([&] {
        if (*oldOwner != '\0' && self->events_.BackendGone) {
            self->events_.BackendGone();
        }
        if (*newOwner != '\0' && self->events_.BackendBack) {
            self->events_.BackendBack();
        }
    });
    return 0;
}

int TPortalConnection::OnShortcutsChanged(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<TPortalConnection*>(userdata);
    // Only the portal speaks for the desktop's settings.
    if (!self->link_.FromPortal(m)) {
        return 0;
    }
    const char* session = nullptr;
    if (sd_bus_message_read(m, "o", &session) < 0) {
        return 0;
    }
    const auto listed = ReadShortcuts(m);
    if (!listed) {
        return 0;
    }
    GuardCallback([&] {
        if (self->events_.ShortcutsChanged) {
            self->events_.ShortcutsChanged(session, *listed);
        }
    });
    return 0;
}

} // namespace quillet::platform::portal
