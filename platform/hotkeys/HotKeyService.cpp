/*
 * Forwards the free hot key calls to whichever backend is installed at the moment of the call,
 * held in one process-wide pointer.
 */
#include "platform/hotkeys/HotKeyService.h"

#include "platform/hotkeys/NoHotKeyBackend.h"

#include <utility>

namespace quillet::platform {
namespace {

// Returns the slot itself by reference, so SetHotKeyBackend can replace the pointer that
// CurrentHotKeyBackend reads.
THotKeyBackend*& Installed() noexcept {
    static THotKeyBackend* backend = nullptr;
    return backend;
}

} // namespace

THotKeyBackend& CurrentHotKeyBackend() noexcept {
    THotKeyBackend* backend = Installed();
    return backend != nullptr ? *backend : NoHotKeyBackend();
}

THotKeyBackend* SetHotKeyBackend(THotKeyBackend* backend) noexcept {
    return std::exchange(Installed(), backend);
}

HWND AllocateHWnd(TWndMethod method) {
    return CurrentHotKeyBackend().AllocateWindow(std::move(method));
}

// Reaches the backend installed now, which need not be the one that made `window`: deallocate
// before swapping backends.
void DeallocateHWnd(HWND window) noexcept {
    CurrentHotKeyBackend().DeallocateWindow(window);
}

bool RegisterHotKey(HWND window, int id, UINT modifiers, UINT virtualKey) {
    return CurrentHotKeyBackend().RegisterHotKey(window, id, modifiers, virtualKey);
}

bool UnregisterHotKey(HWND window, int id) {
    return CurrentHotKeyBackend().UnregisterHotKey(window, id);
}

LRESULT DefWindowProc(HWND window, UINT msg, WPARAM wParam, LPARAM lParam) {
    return CurrentHotKeyBackend().DefWindowProc(window, msg, wParam, lParam);
}

void SetHotKeyDescription(HWND window, int id, std::string_view description) {
    // Null when the backend does not also derive from THotKeyDescriptions; the text is then
    // dropped, not kept for a later backend.
    if (auto* descriptions = HotKeyFeature<THotKeyDescriptions>(CurrentHotKeyBackend())) {
        descriptions->SetHotKeyDescription(window, id, description);
    }
}

} // namespace quillet::platform
