/*
 * Keeps real window handles in a table but refuses each key, and since nothing here posts or
 * delivers, a window's procedure is stored and never called.
 */
#include "platform/hotkeys/NoHotKeyBackend.h"

#include "platform/hotkeys/HotKeyWindows.h"

#include <utility>

namespace quillet::platform {
namespace {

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

THotKeyBackend& NoHotKeyBackend() noexcept {
    // Built on the first call; an exception while building ends the program, as the function is
    // noexcept.
    static auto* const none = new TNoHotKeyBackend();
    return *none;
}

} // namespace quillet::platform
