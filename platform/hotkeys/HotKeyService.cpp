#include "platform/hotkeys/HotKeyService.h"

#include <utility>

namespace quillet::platform {
namespace {

THotKeyBackend*& Override() noexcept {
    static THotKeyBackend* backend = nullptr;
    return backend;
}

std::string& ApplicationId() noexcept {
    static std::string id;
    return id;
}

std::string& ParentWindow() noexcept {
    static std::string window;
    return window;
}

} // namespace

THotKeyBackend& CurrentHotKeyBackend() noexcept {
    THotKeyBackend* backend = Override();
    return backend != nullptr ? *backend : NativeHotKeyBackend();
}

THotKeyBackend* SetHotKeyBackend(THotKeyBackend* backend) noexcept {
    return std::exchange(Override(), backend);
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

void SetHotKeyApplicationId(std::string_view applicationId) {
    ApplicationId() = std::string(applicationId);
}

const std::string& HotKeyApplicationId() noexcept {
    return ApplicationId();
}

void SetHotKeyParentWindow(std::string_view parentWindow) {
    ParentWindow() = std::string(parentWindow);
}

const std::string& HotKeyParentWindow() noexcept {
    return ParentWindow();
}

} // namespace quillet::platform
