#include "platform/hotkeys/native/X11UntilPortal.h"

#include "platform/Exceptions.h"
#include "platform/hotkeys/HotKeyWindows.h"
#include "platform/hotkeys/portal/PortalHotKeyBackend.h"
#include "platform/hotkeys/x11/X11HotKeyBackend.h"

#include <algorithm>
#include <cstdio>
#include <sys/epoll.h>
#include <unistd.h>
#include <utility>

namespace quillet::platform {

TX11UntilPortalBackend::TX11UntilPortalBackend(std::unique_ptr<TX11HotKeyBackend> x11,
                                               std::unique_ptr<TPortalHotKeyBackend> portal)
    : x11_(std::move(x11)), portal_(std::move(portal)) {
    // One descriptor for the event loop while both are read.
    descriptor_ = epoll_create1(EPOLL_CLOEXEC);
    for (const int fd : {x11_->EventDescriptor(), portal_->EventDescriptor()}) {
        if (descriptor_ >= 0 && fd >= 0) {
            epoll_event event{};
            event.events = EPOLLIN;
            epoll_ctl(descriptor_, EPOLL_CTL_ADD, fd, &event);
        }
    }
}

TX11UntilPortalBackend::~TX11UntilPortalBackend() {
    for (const auto& w : windows_) {
        Current().DeallocateWindow(w->Inner);
    }
    if (descriptor_ >= 0) {
        close(descriptor_);
    }
}

THotKeyBackend& TX11UntilPortalBackend::Current() noexcept {
    if (onPortal_) {
        return *portal_;
    }
    return *x11_;
}

TX11UntilPortalBackend::TWindow* TX11UntilPortalBackend::Find(HWND outer) const noexcept {
    const auto found =
        std::ranges::find_if(windows_, [&](const auto& w) { return w->Outer == outer; });
    return found != windows_.end() ? found->get() : nullptr;
}

// The inner backend's procedure for `outer`: the window's own, after noting
// which of its keys the inner backend lost or took back.
TWndMethod TX11UntilPortalBackend::InnerMethod(HWND outer, TWndMethod method) {
    return [this, outer, method = std::move(method)](TMessage& message) {
        if (message.Msg == WM_HOTKEYLOST || message.Msg == WM_HOTKEYREGAINED) {
            if (TWindow* w = Find(outer)) {
                const auto key = w->Keys.find(static_cast<int>(message.WParam));
                if (key != w->Keys.end()) {
                    key->second.Held = message.Msg == WM_HOTKEYREGAINED;
                }
            }
        }
        method(message);
    };
}

HWND TX11UntilPortalBackend::AllocateWindow(TWndMethod method) {
    auto w = std::make_unique<TWindow>();
    w->Outer = NewHotKeyWindowHandle();
    w->Method = method;
    w->Inner = Current().AllocateWindow(InnerMethod(w->Outer, std::move(method)));
    windows_.push_back(std::move(w));
    return windows_.back()->Outer;
}

void TX11UntilPortalBackend::DeallocateWindow(HWND window) noexcept {
    const auto found =
        std::ranges::find_if(windows_, [&](const auto& w) { return w->Outer == window; });
    if (found == windows_.end()) {
        return;
    }
    const std::unique_ptr<TWindow> w = std::move(*found);
    windows_.erase(found);
    Current().DeallocateWindow(w->Inner);
}

bool TX11UntilPortalBackend::RegisterHotKey(HWND window, int id, UINT modifiers, UINT virtualKey) {
    TWindow* w = Find(window);
    if (w == nullptr) {
        return false;
    }
    const auto known = w->Keys.find(id);
    const bool heldAlready = known != w->Keys.end() && known->second.Held;
    const bool granted = Current().RegisterHotKey(w->Inner, id, modifiers, virtualKey);
    if (heldAlready) {
        return granted; // a second request for a held identifier changes nothing
    }
    // A key X11 refused because there is no X display is the portal's to
    // grant later; one another X client holds stays refused.
    if (granted || (!onPortal_ && !x11_->Connected())) {
        w->Keys[id] = {modifiers, virtualKey, granted};
    } else {
        w->Keys.erase(id);
    }
    return granted;
}

bool TX11UntilPortalBackend::UnregisterHotKey(HWND window, int id) {
    TWindow* w = Find(window);
    if (w == nullptr) {
        return false;
    }
    w->Keys.erase(id);
    return Current().UnregisterHotKey(w->Inner, id);
}

LRESULT TX11UntilPortalBackend::DefWindowProc(HWND window, UINT msg, WPARAM wParam, LPARAM lParam) {
    const TWindow* w = Find(window);
    return Current().DefWindowProc(w != nullptr ? w->Inner : nullptr, msg, wParam, lParam);
}

void TX11UntilPortalBackend::SetHotKeyDescription(HWND window, int id,
                                                  std::string_view description) {
    if (TWindow* w = Find(window)) {
        w->Descriptions[id] = std::string(description);
        if (onPortal_) {
            portal_->SetHotKeyDescription(w->Inner, id, description);
        }
    }
}

int TX11UntilPortalBackend::EventDescriptor() const noexcept {
    return onPortal_ ? portal_->EventDescriptor() : descriptor_;
}

void TX11UntilPortalBackend::DispatchPending() noexcept {
    if (onPortal_) {
        portal_->DispatchPending();
        return;
    }
    x11_->DispatchPending();
    portal_->DispatchPending();
    // A press the X11 grabs delivered may have run a nested loop that took
    // the portal already.
    if (!onPortal_ && portal_->Ready()) {
        GuardCallback([this] { TakePortal(); });
        portal_->DispatchPending(); // the session is asked for now
    }
}

bool TX11UntilPortalBackend::CatchesKeyPress(std::uint32_t keycode,
                                             std::uint32_t state) const noexcept {
    return !onPortal_ && x11_->CatchesKeyPress(keycode, state);
}

bool TX11UntilPortalBackend::DeliverKeyPress(std::uint32_t keycode, std::uint32_t state) {
    return !onPortal_ && x11_->DeliverKeyPress(keycode, state);
}

// Every X11 grab goes back before the portal is asked (the server has handled
// the ungrabs when DeallocateWindow returns), then each window asks the portal
// for its keys. Windows told of keys taken back hear it after all are asked.
void TX11UntilPortalBackend::TakePortal() {
    onPortal_ = true;
    std::fprintf(stderr, "quillet: the GlobalShortcuts portal answered; the hot keys now go "
                         "through it, and no longer only while an X11 window of the tool has "
                         "the focus\n");
    for (const auto& w : windows_) {
        x11_->DeallocateWindow(std::exchange(w->Inner, nullptr));
    }
    struct TChange {
        HWND Outer;
        int Id;
        bool Held; // taken back by the portal, else lost with the grabs
    };
    std::vector<TChange> changes;
    for (const auto& w : windows_) {
        w->Inner = portal_->AllocateWindow(InnerMethod(w->Outer, w->Method));
        for (const auto& [id, text] : w->Descriptions) {
            portal_->SetHotKeyDescription(w->Inner, id, text);
        }
        for (auto& [id, key] : w->Keys) {
            const bool wasHeld = key.Held;
            key.Held = portal_->RegisterHotKey(w->Inner, id, key.Modifiers, key.VirtualKey);
            if (key.Held != wasHeld) {
                changes.push_back({w->Outer, id, key.Held});
            }
        }
    }
    for (const TChange& change : changes) {
        if (const TWindow* w = Find(change.Outer)) {
            const TWndMethod method = w->Method; // the procedure may release the window
            TMessage message{change.Held ? WM_HOTKEYREGAINED : WM_HOTKEYLOST,
                             static_cast<WPARAM>(change.Id), 0, 0};
            GuardCallback([&] { method(message); });
        }
    }
}

} // namespace quillet::platform
