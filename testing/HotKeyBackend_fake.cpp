/*
 * Plays both the system that grants hot keys and the user who presses them, using plain vectors
 * and a THotKeyWindows that owns the windows and the message queue. A granted RegisterHotKey
 * stores a registration with a ticket; Post finds it by combination and queues a message carrying
 * that ticket, and DeliverPosted lets through only tickets that are still registered. Send skips
 * the queue and goes straight to a window's procedure. A description must be set before the
 * registration it is meant for, since it is copied at the moment of granting.
 */
#include "testing/HotKeyBackend_fake.h"

#include "platform/Exceptions.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace quillet::platform {
namespace {

std::string Hex(unsigned long long value) {
    // The longest 64-bit value takes 2 + 16 characters and the terminator, so 32 bytes suffice.
    // The prefix is part of the format because the # flag would print zero as "0" instead of
    // "0x0".
    char text[32];
    std::snprintf(text, sizeof text, "0x%llx", value);
    return text;
}

} // namespace

TFakeHotKeyBackend::TFakeHotKeyBackend() = default;
TFakeHotKeyBackend::~TFakeHotKeyBackend() = default;

std::string TFakeHotKeyBackend::WindowName(HWND window) const {
    const int number = windows_.Number(window);
    return number != 0 ? "w" + std::to_string(number) : "w?";
}

std::vector<std::string> TFakeHotKeyBackend::TakeLog() {
    return std::exchange(log_, {});
}

HWND TFakeHotKeyBackend::AllocateWindow(TWndMethod method) {
    HWND handle = windows_.Allocate(std::move(method));
    // Logged after the allocation, since the window has no number to name it by until then.
    log_.push_back("Allocate(" + WindowName(handle) + ")");
    return handle;
}

void TFakeHotKeyBackend::DeallocateWindow(HWND window) noexcept {
    // Logging allocates memory and may throw, and an exception that left this noexcept function
    // would end the program.
    GuardCallback([&] {
        // An unknown or already released window is ignored and leaves no log line.
        if (!windows_.Contains(window)) {
            return;
        }
        log_.push_back("Deallocate(" + WindowName(window) + ")");
        std::erase_if(registrations_,
                      [window](const TRegistration& r) { return r.Window == window; });
        windows_.Release(window);
    });
}

bool TFakeHotKeyBackend::RegisterHotKey(HWND window, int id, UINT modifiers, UINT virtualKey) {
    const TCombination combination{modifiers, virtualKey};
    // Key 0 and windows that are not ours are refused first, so such a call does not use up one of
    // the refusals asked for by RefuseRegistrations.
    bool granted = windows_.Contains(window) && virtualKey != 0;
    if (granted && refuseRegistrations_ > 0) {
        --refuseRegistrations_;
        granted = false;
    }
    if (granted) {
        const bool taken =
            std::ranges::find(heldElsewhere_, combination) != heldElsewhere_.end() ||
            std::ranges::any_of(registrations_, [&](const TRegistration& r) {
                // Two rules in one test: a combination has one holder among all windows, while an
                // identifier is unique only within its window. If w1 holds 0x71 under 1, then w1
                // asking for 0x72 under 1 is refused, but w2 asking for the same is granted.
                return r.Combination == combination || (r.Window == window && r.Id == id);
            });
        granted = !taken;
    }
    if (granted) {
        std::string description;
        // SetHotKeyDescription keeps at most one entry per window and identifier, so at most one
        // matches; without one the text stays empty. The entry is not consumed, so registering the
        // pair again picks it up again.
        for (const TDescription& d : descriptions_) {
            if (d.Window == window && d.Id == id) {
                description = d.Text;
            }
        }
        registrations_.push_back(
            {window, id, NewHotKeyTicket(), combination, std::move(description)});
    }
    log_.push_back("Register(" + WindowName(window) + "," + std::to_string(id) + "," +
                   Hex(modifiers) + "," + Hex(virtualKey) + ")=" + (granted ? "1" : "0"));
    return granted;
}

void TFakeHotKeyBackend::SetHotKeyDescription(HWND window, int id, std::string_view description) {
    // Replaces the waiting text only. A registration already held keeps its copy, and
    // HeldDescription goes on returning that.
    std::erase_if(descriptions_,
                  [&](const TDescription& d) { return d.Window == window && d.Id == id; });
    descriptions_.push_back({window, id, std::string(description)});
}

std::optional<std::string> TFakeHotKeyBackend::HeldDescription(HWND window, int id) const {
    const auto found = std::ranges::find_if(
        registrations_, [&](const TRegistration& r) { return r.Window == window && r.Id == id; });
    // A registration made without a description yields an empty string, which differs from nullopt
    // for no registration.
    return found == registrations_.end() ? std::nullopt : std::optional(found->Description);
}

bool TFakeHotKeyBackend::UnregisterHotKey(HWND window, int id) {
    const auto found = std::ranges::find_if(
        registrations_, [&](const TRegistration& r) { return r.Window == window && r.Id == id; });
    bool done = windows_.Contains(window) && found != registrations_.end();
    // Only a call that would otherwise succeed uses up a refusal, and the registration then stays
    // held.
    if (done && refuseUnregistrations_ > 0) {
        --refuseUnregistrations_;
        done = false;
    }
    if (done) {
        // The iterator is still valid because nothing has changed registrations_ since the search.
        registrations_.erase(found);
    }
    log_.push_back("Unregister(" + WindowName(window) + "," + std::to_string(id) +
                   ")=" + (done ? "1" : "0"));
    return done;
}

LRESULT TFakeHotKeyBackend::DefWindowProc(HWND window, UINT msg, WPARAM, LPARAM) {
    log_.push_back("DefWindowProc(" + WindowName(window) + "," + Hex(msg) + ")");
    return DefWindowProcResult;
}

void TFakeHotKeyBackend::HoldElsewhere(UINT modifiers, UINT virtualKey) {
    // Checked only by later requests; a registration already granted for the combination stays.
    heldElsewhere_.push_back({modifiers, virtualKey});
}

std::optional<TFakeHotKeyBackend::TCombination> TFakeHotKeyBackend::Held(HWND window,
                                                                         int id) const {
    for (const TRegistration& r : registrations_) {
        if (windows_.Contains(window) && r.Window == window && r.Id == id) {
            return r.Combination;
        }
    }
    return std::nullopt;
}

std::size_t TFakeHotKeyBackend::HeldCount(HWND window) const {
    return !windows_.Contains(window) ? 0
                                      : static_cast<std::size_t>(std::ranges::count_if(
                                            registrations_, [window](const TRegistration& r) {
                                                return r.Window == window;
                                            }));
}

bool TFakeHotKeyBackend::Press(UINT modifiers, UINT virtualKey) {
    // Posted and delivered as the real backends do (see THotKeyWindows).
    if (!Post(modifiers, virtualKey)) {
        return false;
    }
    // Delivers the whole queue, so presses left waiting by earlier Post calls go out as well.
    DeliverPosted();
    return true;
}

bool TFakeHotKeyBackend::Post(UINT modifiers, UINT virtualKey) {
    const TCombination combination{modifiers, virtualKey};
    // RegisterHotKey grants a combination only once, so the first match is the only one.
    const auto found = std::ranges::find_if(
        registrations_, [&](const TRegistration& r) { return r.Combination == combination; });
    if (found == registrations_.end()) {
        return false;
    }
    windows_.Post(found->Window, HotKeyMessage(found->Id, modifiers, virtualKey), found->Ticket);
    return true;
}

void TFakeHotKeyBackend::DispatchPending() noexcept {
    GuardCallback([this] { DeliverPosted(); });
}

void TFakeHotKeyBackend::LoseRegistrations() {
    // The list is emptied before any holder is told. A procedure that reacts by registering again
    // therefore meets no conflict with the lost entries and changes a vector other than the one
    // being walked.
    for (const TRegistration& r : std::exchange(registrations_, {})) {
        log_.push_back("Lost(" + WindowName(r.Window) + "," + std::to_string(r.Id) + ")");
        windows_.Post(r.Window, TMessage{WM_HOTKEYLOST, static_cast<WPARAM>(r.Id), 0, 0});
        DeliverPosted();
    }
}

void TFakeHotKeyBackend::DeliverPosted() {
    windows_.DeliverPosted([this](HWND, int, std::uint64_t ticket) {
        // The ticket alone decides, so a press queued before its hot key was unregistered is not
        // taken for a live one.
        return std::ranges::any_of(registrations_,
                                   [&](const TRegistration& r) { return r.Ticket == ticket; });
    });
}

LRESULT TFakeHotKeyBackend::Send(HWND window, UINT msg, WPARAM wParam, LPARAM lParam) {
    TMessage message{msg, wParam, lParam, 0};
    // A result of 0 may mean either that the message was not delivered or that the procedure left
    // Result at its initial value.
    return windows_.Deliver(window, message) ? message.Result : 0;
}

} // namespace quillet::platform
