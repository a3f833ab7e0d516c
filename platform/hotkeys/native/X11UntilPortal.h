#pragma once
// The hot keys of a Wayland session whose GlobalShortcuts portal has not
// answered yet: X11 key grabs (which reach the tool only while one of its X11
// windows has the focus) until the portal answers, then the portal.
//
// A session's bus starts the portal when it is first called, and a portal may
// answer after the start-up bound or appear on the bus later still; the window
// is never held up for it. When the portal answers, one line says so, every
// X11 grab is given back first (so that no key is held twice, e.g. by the
// desktop's own grab on an X display), and each registration the windows hold
// is asked of the portal, under the same window handles and identifiers. A
// registration the X11 grabs had lost, or refused for want of an X display,
// is asked too; its window is told with WM_HOTKEYREGAINED when the portal
// takes it. What the portal then refuses ends as the portal backend says.

#include "platform/hotkeys/HotKeyService.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace quillet::platform {

class TX11HotKeyBackend;
class TPortalHotKeyBackend;

class TX11UntilPortalBackend final : public THotKeyBackend,
                                     public THotKeyDescriptions,
                                     public THotKeyPressForwarding {
public:
    // `portal` awaits its portal (TPortalHotKeyBackend::Await); neither is null.
    TX11UntilPortalBackend(std::unique_ptr<TX11HotKeyBackend> x11,
                           std::unique_ptr<TPortalHotKeyBackend> portal);
    ~TX11UntilPortalBackend() override;
    TX11UntilPortalBackend(const TX11UntilPortalBackend&) = delete;
    TX11UntilPortalBackend& operator=(const TX11UntilPortalBackend&) = delete;

    HWND AllocateWindow(TWndMethod method) override;
    void DeallocateWindow(HWND window) noexcept override;
    bool RegisterHotKey(HWND window, int id, UINT modifiers, UINT virtualKey) override;
    bool UnregisterHotKey(HWND window, int id) override;
    LRESULT DefWindowProc(HWND window, UINT msg, WPARAM wParam, LPARAM lParam) override;
    void SetHotKeyDescription(HWND window, int id, std::string_view description) override;
    // Readable when either backend has events; the portal's own once it is taken.
    [[nodiscard]] int EventDescriptor() const noexcept override;
    void DispatchPending() noexcept override;
    // Presses the program's own keyboard grab kept from the X11 grabs; none
    // once the portal serves the keys.
    [[nodiscard]] bool CatchesKeyPress(std::uint32_t keycode,
                                       std::uint32_t state) const noexcept override;
    bool DeliverKeyPress(std::uint32_t keycode, std::uint32_t state) override;

    // Whether the portal serves the keys now.
    [[nodiscard]] bool OnPortal() const noexcept { return onPortal_; }
    [[nodiscard]] TPortalHotKeyBackend& Portal() noexcept { return *portal_; }

private:
    struct TKey {
        UINT Modifiers = 0;
        UINT VirtualKey = 0;
        bool Held = false;
    };
    struct TWindow {
        HWND Outer = nullptr;
        HWND Inner = nullptr;
        TWndMethod Method;
        std::map<int, TKey> Keys;
        std::map<int, std::string> Descriptions;
    };

    [[nodiscard]] THotKeyBackend& Current() noexcept;
    [[nodiscard]] TWindow* Find(HWND outer) const noexcept;
    [[nodiscard]] TWndMethod InnerMethod(HWND outer, TWndMethod method);
    void TakePortal();

    std::unique_ptr<TX11HotKeyBackend> x11_;
    std::unique_ptr<TPortalHotKeyBackend> portal_;
    bool onPortal_ = false;
    std::vector<std::unique_ptr<TWindow>> windows_;
    int descriptor_ = -1;
};

} // namespace quillet::platform
