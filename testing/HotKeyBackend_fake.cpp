#include "testing/HotKeyBackend_fake.h"

#include "platform/Exceptions.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace quillet::platform {

// A fake window is never a real TMessageWindow: its handle is the address of
// this record, converted back only by this backend.
struct TFakeHotKeyBackend::TWindow {
    int Number;
    TWndMethod Method;
};

namespace {

std::string Hex(unsigned long long value) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%llx", value);
    return text;
}

HWND Handle(void* window) noexcept {
    return reinterpret_cast<HWND>(window);
}

} // namespace

TFakeHotKeyBackend::TFakeHotKeyBackend() = default;
TFakeHotKeyBackend::~TFakeHotKeyBackend() = default;

TFakeHotKeyBackend::TWindow* TFakeHotKeyBackend::Find(HWND window) const noexcept {
    for (const auto& w : windows_) {
        if (Handle(w.get()) == window) {
            return w.get();
        }
    }
    return nullptr;
}

std::string TFakeHotKeyBackend::WindowName(HWND window) const {
    const TWindow* w = Find(window);
    return w != nullptr ? "w" + std::to_string(w->Number) : "w?";
}

std::vector<std::string> TFakeHotKeyBackend::TakeLog() {
    return std::exchange(log_, {});
}

HWND TFakeHotKeyBackend::AllocateWindow(TWndMethod method) {
    windows_.push_back(std::make_unique<TWindow>(TWindow{nextWindowNumber_++, std::move(method)}));
    HWND handle = Handle(windows_.back().get());
    log_.push_back("Allocate(" + WindowName(handle) + ")");
    return handle;
}

void TFakeHotKeyBackend::DeallocateWindow(HWND window) noexcept {
    GuardCallback([&] {
        TWindow* w = Find(window);
        if (w == nullptr) {
            return;
        }
        log_.push_back("Deallocate(" + WindowName(window) + ")");
        std::erase_if(registrations_, [w](const TRegistration& r) { return r.Window == w; });
        const auto found = std::find_if(windows_.begin(), windows_.end(),
                                        [w](const auto& p) { return p.get() == w; });
        // A window released by its own procedure lives until the delivery ends.
        if (delivering_ > 0) {
            retired_.push_back(std::move(*found));
        }
        windows_.erase(found);
    });
}

bool TFakeHotKeyBackend::RegisterHotKey(HWND window, int id, UINT modifiers, UINT virtualKey) {
    TWindow* w = Find(window);
    const TCombination combination{modifiers, virtualKey};
    bool granted = w != nullptr && virtualKey != 0;
    if (granted && refuseRegistrations_ > 0) {
        --refuseRegistrations_;
        granted = false;
    }
    if (granted) {
        const bool taken = std::ranges::find(heldElsewhere_, combination) != heldElsewhere_.end() ||
                           std::ranges::any_of(registrations_, [&](const TRegistration& r) {
                               return r.Combination == combination || (r.Window == w && r.Id == id);
                           });
        granted = !taken;
    }
    if (granted) {
        registrations_.push_back({w, id, combination});
    }
    log_.push_back("Register(" + WindowName(window) + "," + std::to_string(id) + "," +
                   Hex(modifiers) + "," + Hex(virtualKey) + ")=" + (granted ? "1" : "0"));
    return granted;
}

bool TFakeHotKeyBackend::UnregisterHotKey(HWND window, int id) {
    TWindow* w = Find(window);
    const auto found = std::ranges::find_if(
        registrations_, [&](const TRegistration& r) { return r.Window == w && r.Id == id; });
    bool done = w != nullptr && found != registrations_.end();
    if (done && refuseUnregistrations_ > 0) {
        --refuseUnregistrations_;
        done = false;
    }
    if (done) {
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
    heldElsewhere_.push_back({modifiers, virtualKey});
}

std::optional<TFakeHotKeyBackend::TCombination> TFakeHotKeyBackend::Held(HWND window,
                                                                         int id) const {
    const TWindow* w = Find(window);
    for (const TRegistration& r : registrations_) {
        if (w != nullptr && r.Window == w && r.Id == id) {
            return r.Combination;
        }
    }
    return std::nullopt;
}

std::size_t TFakeHotKeyBackend::HeldCount(HWND window) const {
    const TWindow* w = Find(window);
    return w == nullptr
               ? 0
               : static_cast<std::size_t>(std::ranges::count_if(
                     registrations_, [w](const TRegistration& r) { return r.Window == w; }));
}

void TFakeHotKeyBackend::Deliver(TWindow& window, TMessage& message) {
    ++delivering_;
    GuardCallback([&] { window.Method(message); });
    if (--delivering_ == 0) {
        retired_.clear();
    }
}

bool TFakeHotKeyBackend::Press(UINT modifiers, UINT virtualKey) {
    const TCombination combination{modifiers, virtualKey};
    const auto found = std::ranges::find_if(
        registrations_, [&](const TRegistration& r) { return r.Combination == combination; });
    if (found == registrations_.end()) {
        return false;
    }
    TMessage message{WM_HOTKEY, static_cast<WPARAM>(found->Id),
                     static_cast<LPARAM>((modifiers & 0xFFFFu) | ((virtualKey & 0xFFFFu) << 16)),
                     0};
    Deliver(*found->Window, message);
    return true;
}

LRESULT TFakeHotKeyBackend::Send(HWND window, UINT msg, WPARAM wParam, LPARAM lParam) {
    TWindow* w = Find(window);
    if (w == nullptr) {
        return 0;
    }
    TMessage message{msg, wParam, lParam, 0};
    Deliver(*w, message);
    return message.Result;
}

} // namespace quillet::platform
