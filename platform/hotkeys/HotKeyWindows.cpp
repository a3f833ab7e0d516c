#include "platform/hotkeys/HotKeyWindows.h"

#include "platform/Exceptions.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <utility>

namespace quillet::platform {

// The record behind a handle. It is not the TMessageWindow of any backend: the
// handle is a number that only names it, never an address.
struct THotKeyWindows::TWindow {
    HWND Handle;
    int Number;
    TWndMethod Method;
};

// The next handle of the process: every table draws from it, so no handle is
// given twice, whichever backend made it.
HWND NewHotKeyWindowHandle() noexcept {
    static std::atomic<std::uintptr_t> next{1};
    return reinterpret_cast<HWND>(next.fetch_add(1, std::memory_order_relaxed));
}

std::uint64_t NewHotKeyTicket() noexcept {
    static std::atomic<std::uint64_t> next{1};
    return next.fetch_add(1, std::memory_order_relaxed);
}

THotKeyWindows::THotKeyWindows() = default;
THotKeyWindows::~THotKeyWindows() = default;

THotKeyWindows::TWindow* THotKeyWindows::Find(HWND window) const noexcept {
    if (window == nullptr) {
        return nullptr;
    }
    const auto found =
        std::ranges::find_if(windows_, [window](const auto& w) { return w->Handle == window; });
    return found != windows_.end() ? found->get() : nullptr;
}

HWND THotKeyWindows::Allocate(TWndMethod method) {
    windows_.push_back(std::make_unique<TWindow>(
        TWindow{NewHotKeyWindowHandle(), nextNumber_++, std::move(method)}));
    return windows_.back()->Handle;
}

bool THotKeyWindows::Release(HWND window) noexcept {
    const auto found =
        std::ranges::find_if(windows_, [window](const auto& w) { return w->Handle == window; });
    if (window == nullptr || found == windows_.end()) {
        return false;
    }
    // The procedure of a window released by a procedure still runs: its
    // record (and the method's captures) stays until the delivery ends.
    if (delivering_ > 0) {
        retired_.push_back(std::move(*found));
    }
    windows_.erase(found);
    return true;
}

bool THotKeyWindows::Contains(HWND window) const noexcept {
    return Find(window) != nullptr;
}

int THotKeyWindows::Number(HWND window) const noexcept {
    const TWindow* w = Find(window);
    return w != nullptr ? w->Number : 0;
}

bool THotKeyWindows::Deliver(HWND window, TMessage& message) {
    TWindow* w = Find(window);
    if (w == nullptr) {
        return false;
    }
    ++delivering_;
    GuardCallback([&] { w->Method(message); });
    if (--delivering_ == 0) {
        retired_.clear();
    }
    return true;
}

void THotKeyWindows::Post(HWND window, const TMessage& message, std::uint64_t ticket) {
    if (ticket != 0 && message.Msg == WM_HOTKEY &&
        std::ranges::any_of(posted_, [ticket](const TPosted& p) { return p.Ticket == ticket; })) {
        return;
    }
    posted_.push_back({window, message, ticket});
}

void THotKeyWindows::DeliverPosted(const TRegistered& registered) {
    // One at a time from the front: a nested call (a procedure's modal loop)
    // goes on with the same queue, and nothing is delivered twice.
    while (!posted_.empty()) {
        auto [window, message, ticket] = posted_.front();
        posted_.pop_front();
        if (message.Msg == WM_HOTKEY &&
            !registered(window, static_cast<int>(message.WParam), ticket)) {
            continue;
        }
        Deliver(window, message); // a window released meanwhile gets nothing
    }
}

} // namespace quillet::platform
