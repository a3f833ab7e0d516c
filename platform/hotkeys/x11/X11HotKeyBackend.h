#pragma once
// The X11 hot key backend: system-wide hot keys as passive key grabs on the root
// window of every screen of the display, on a connection of its own (xcb).
//
// A registration grabs every keycode that produces the key's keysym, with the
// requested modifiers and with every combination of the lock modifiers (Caps
// Lock, Num Lock, Scroll Lock), so that a lock never breaks a hot key. Grabs are
// checked requests. A keycode (under one screen's root) is held with all of its
// lock combinations or not at all; when another client holds some keycodes of
// the key, the others are held and stderr says once that the key works only in
// part; when another client holds all of them, the request is refused. A key
// press of a held combination becomes WM_HOTKEY for the procedure of the window
// that holds it.
//
// When the keyboard mapping changes, the held registrations are grabbed again
// for the new keycodes (once per batch of notifications, and only when the
// keycodes or lock masks really changed), and the keys a registration misses
// are asked for again. A registration left with no key (another client holds
// every keycode that makes it now, or none makes it) is lost: stderr says so
// and its window receives WM_HOTKEYLOST; it is taken back, with
// WM_HOTKEYREGAINED, when a later mapping change or a press of one of its
// keycodes finds one free (X tells nobody when another client's grab ends; the
// press that finds it free went elsewhere, the next one is the hot key).
//
// Registering and giving back both return once the server has handled the
// grabs (one round trip; a window's registrations go back in one batch): a key
// given back can be taken by another program at once.
//
// The same process cannot hold one combination twice, and a window cannot hold
// one identifier twice: such requests are refused, as the Windows service does.
//
// Events are read only in DispatchPending; an event loop waits on
// EventDescriptor() and calls DispatchPending when it is readable and before it
// blocks (a call that waits for a reply can leave events in the client
// library's queue, where the descriptor no longer shows them).
//
// Faults are not silent: the first X error of each kind (request and error
// code) goes to stderr once. When the server refuses the XKB notifications, the
// core MappingNotify still tells of mapping changes. When the connection is
// lost, every registration ends: one line goes to stderr and each window
// receives WM_HOTKEYLOST for each registration it held.
//
// Without an X display every request is refused and one line goes to stderr.

#include "platform/hotkeys/HotKeyService.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace quillet::platform {

class TX11HotKeyBackend final : public THotKeyBackend, public THotKeyPressForwarding {
public:
    // Connects to `display` (null: $DISPLAY).
    explicit TX11HotKeyBackend(const char* display = nullptr);
    ~TX11HotKeyBackend() override;
    TX11HotKeyBackend(const TX11HotKeyBackend&) = delete;
    TX11HotKeyBackend& operator=(const TX11HotKeyBackend&) = delete;

    HWND AllocateWindow(TWndMethod method) override;
    void DeallocateWindow(HWND window) noexcept override;
    bool RegisterHotKey(HWND window, int id, UINT modifiers, UINT virtualKey) override;
    bool UnregisterHotKey(HWND window, int id) override;
    LRESULT DefWindowProc(HWND window, UINT msg, WPARAM wParam, LPARAM lParam) override;
    [[nodiscard]] int EventDescriptor() const noexcept override;
    void DispatchPending() noexcept override;
    // `keycode` and `state` are an X key event's detail and state.
    [[nodiscard]] bool CatchesKeyPress(std::uint32_t keycode,
                                       std::uint32_t state) const noexcept override;
    bool DeliverKeyPress(std::uint32_t keycode, std::uint32_t state) override;

    // Whether the connection is up.
    [[nodiscard]] bool Connected() const noexcept;
    // How many X requests this backend has sent so far (for measurements).
    [[nodiscard]] std::uint64_t RequestCount() const noexcept;
    // How many times the held registrations were grabbed again after a
    // keyboard mapping change that altered their keycodes or lock masks.
    [[nodiscard]] std::uint64_t RegrabCount() const noexcept;
    // Messages read and not yet delivered (for tests).
    [[nodiscard]] std::size_t PostedCount() const noexcept;

private:
    struct TState;
    std::unique_ptr<TState> state_;
};

} // namespace quillet::platform
