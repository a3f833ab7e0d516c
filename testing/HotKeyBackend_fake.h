#pragma once
// A hot key backend for tests: it holds registrations in memory, answers like a
// strict system (a combination is granted to one holder only; a window cannot
// hold the same identifier twice), records every call in a log, can be told to
// refuse requests, and delivers simulated key presses to the window procedure
// of the holder through GuardCallback, as a real backend does.
//
// Install it for a scope with TFakeHotKeyBackendScope.

#include "platform/hotkeys/HotKeyService.h"
#include "platform/hotkeys/HotKeyWindows.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillet::platform {

class TFakeHotKeyBackend final : public THotKeyBackend, public THotKeyDescriptions {
public:
    // What DefWindowProc returns, so that tests can see it was used.
    static constexpr LRESULT DefWindowProcResult = 0x5A5A;

    TFakeHotKeyBackend();
    ~TFakeHotKeyBackend() override;
    TFakeHotKeyBackend(const TFakeHotKeyBackend&) = delete;
    TFakeHotKeyBackend& operator=(const TFakeHotKeyBackend&) = delete;

    HWND AllocateWindow(TWndMethod method) override;
    void DeallocateWindow(HWND window) noexcept override;
    bool RegisterHotKey(HWND window, int id, UINT modifiers, UINT virtualKey) override;
    bool UnregisterHotKey(HWND window, int id) override;
    LRESULT DefWindowProc(HWND window, UINT msg, WPARAM wParam, LPARAM lParam) override;
    // Kept for the next registration of `id` of `window` (not logged).
    void SetHotKeyDescription(HWND window, int id, std::string_view description) override;
    // The description the registration `id` of `window` was granted with;
    // nullopt when it holds none.
    [[nodiscard]] std::optional<std::string> HeldDescription(HWND window, int id) const;

    // The calls so far, one line each, windows numbered from 1 in allocation order:
    //   "Allocate(w1)", "Deallocate(w1)", "Register(w1,0,0x6,0x41)=1",
    //   "Unregister(w1,0)=0", "DefWindowProc(w1,0x10)"
    [[nodiscard]] const std::vector<std::string>& Log() const noexcept { return log_; }
    // Returns the log and empties it.
    std::vector<std::string> TakeLog();

    // The next `count` RegisterHotKey calls are refused whatever they ask.
    void RefuseRegistrations(int count) noexcept { refuseRegistrations_ = count; }
    // The next `count` UnregisterHotKey calls fail and keep the registration.
    void RefuseUnregistrations(int count) noexcept { refuseUnregistrations_ = count; }
    // Another program holds the combination: requests for it are refused.
    void HoldElsewhere(UINT modifiers, UINT virtualKey);

    struct TCombination {
        UINT Modifiers = 0;
        UINT VirtualKey = 0;
        friend bool operator==(const TCombination&, const TCombination&) = default;
    };
    // The combination `window` holds under `id`, if any.
    [[nodiscard]] std::optional<TCombination> Held(HWND window, int id) const;
    // How many registrations `window` holds (0 for a deallocated window).
    [[nodiscard]] std::size_t HeldCount(HWND window) const;
    // How many registrations all windows hold together.
    [[nodiscard]] std::size_t HeldCount() const noexcept { return registrations_.size(); }
    // Windows allocated and not yet deallocated.
    [[nodiscard]] std::size_t LiveWindows() const noexcept { return windows_.Count(); }
    // The log's name of a window ("w1"), or "w?" for one this backend never made.
    [[nodiscard]] std::string WindowName(HWND window) const;

    // The user presses the combination: WM_HOTKEY goes to the window that holds
    // it (see HotKeyMessage), posted and delivered at once, as an event the
    // loop reads and dispatches. False when no window of ours holds it.
    bool Press(UINT modifiers, UINT virtualKey);
    // The system posts the press, and it waits in the queue for the next
    // DispatchPending (at most one per registration, as on every backend).
    bool Post(UINT modifiers, UINT virtualKey);
    // Delivers what was posted.
    void DispatchPending() noexcept override;
    // Presses posted and not yet delivered or dropped.
    [[nodiscard]] std::size_t PostedCount() const noexcept { return windows_.PostedCount(); }
    // The system ends every registration, as a lost display connection does:
    // each holder receives WM_HOTKEYLOST with the identifier, and it is logged
    // as "Lost(w1,0)".
    void LoseRegistrations();
    // Delivers an arbitrary message to `window`'s procedure; returns its Result.
    LRESULT Send(HWND window, UINT msg, WPARAM wParam, LPARAM lParam);

private:
    struct TRegistration {
        HWND Window;
        int Id;
        std::uint64_t Ticket;
        TCombination Combination;
        std::string Description;
    };
    struct TDescription {
        HWND Window;
        int Id;
        std::string Text;
    };

    void DeliverPosted();

    THotKeyWindows windows_;
    std::vector<TRegistration> registrations_;
    std::vector<TCombination> heldElsewhere_;
    std::vector<TDescription> descriptions_;
    std::vector<std::string> log_;
    int refuseRegistrations_ = 0;
    int refuseUnregistrations_ = 0;
};

// Installs a fake backend for its lifetime and restores the previous one after.
class TFakeHotKeyBackendScope {
public:
    TFakeHotKeyBackendScope() noexcept : installed_(fake_) {}
    TFakeHotKeyBackendScope(const TFakeHotKeyBackendScope&) = delete;
    TFakeHotKeyBackendScope& operator=(const TFakeHotKeyBackendScope&) = delete;

    [[nodiscard]] TFakeHotKeyBackend& Fake() noexcept { return fake_; }

private:
    TFakeHotKeyBackend fake_;
    THotKeyBackendScope installed_;
};

} // namespace quillet::platform
