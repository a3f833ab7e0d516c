#include "platform/hotkeys/HotKeyService.h"

#include "platform/hotkeys/HotKeyWindows.h"

#include <utility>

namespace quillet::platform {
namespace {

THotKeyBackend*& Installed() noexcept {
    static THotKeyBackend* backend = nullptr;
    return backend;
}

// The service of a system that has none: hidden windows, and no key for
// anyone. A program that installed no backend
// (a test that means none) still builds its components, without hot keys.
class TNoHotKeyBackend final : public THotKeyBackend {
public:
    HWND AllocateWindow(TWndMethod method) override { return windows_.Allocate(std::move(method)); }
    void DeallocateWindow(HWND window) noexcept override { windows_.Release(window); }
    bool RegisterHotKey(HWND, int, UINT, UINT) override { return false; }
    bool UnregisterHotKey(HWND, int) override { return false; }
    LRESULT DefWindowProc(HWND, UINT, WPARAM, LPARAM) override { return 0; }

private:
    THotKeyWindows windows_;
};

} // namespace

THotKeyBackend& CurrentHotKeyBackend() noexcept {
    // Never destroyed: a component may give back its window at exit, after
    // every static object of this file has gone.
    static auto* const none = new TNoHotKeyBackend();
    THotKeyBackend* backend = Installed();
    return backend != nullptr ? *backend : *none;
}

THotKeyBackend* SetHotKeyBackend(THotKeyBackend* backend) noexcept {
    return std::exchange(Installed(), backend);
}

HWND AllocateHWnd(TWndMethod method) {
    return CurrentHotKeyBackend().AllocateWindow(std::move(method));
}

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
    if (auto* descriptions = HotKeyFeature<THotKeyDescriptions>(CurrentHotKeyBackend())) {
        descriptions->SetHotKeyDescription(window, id, description);
    }
}

} // namespace quillet::platform
