#include "platform/hotkeys/HotKeyWindows.h"

#include "platform/Exceptions.h"

#include <algorithm>
#include <utility>

namespace quillet::platform {

// The record behind a handle. It is not the TMessageWindow of any backend: the
// handle is this record's address, converted back only by this table.
struct THotKeyWindows::TWindow {
    int Number;
    TWndMethod Method;
};

namespace {

HWND Handle(void* window) noexcept {
    return reinterpret_cast<HWND>(window);
}

} // namespace

THotKeyWindows::THotKeyWindows() = default;
THotKeyWindows::~THotKeyWindows() = default;

THotKeyWindows::TWindow* THotKeyWindows::Find(HWND window) const noexcept {
    if (window == nullptr) {
        return nullptr;
    }
    const auto found = std::ranges::find_if(
        windows_, [window](const auto& w) { return Handle(w.get()) == window; });
    return found != windows_.end() ? found->get() : nullptr;
}

HWND THotKeyWindows::Allocate(TWndMethod method) {
    windows_.push_back(std::make_unique<TWindow>(TWindow{nextNumber_++, std::move(method)}));
    return Handle(windows_.back().get());
}

bool THotKeyWindows::Release(HWND window) noexcept {
    const auto found = std::ranges::find_if(
        windows_, [window](const auto& w) { return Handle(w.get()) == window; });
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

} // namespace quillet::platform
