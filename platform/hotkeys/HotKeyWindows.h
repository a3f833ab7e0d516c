#pragma once
// The hidden message windows of a backend that has no windows of its own to
// lend (X11, the portal, the fake): a table of window procedures, and the
// delivery of a message to one of them.
//
// Delivery goes through GuardCallback, so an exception of a procedure reaches
// HandleException and never the caller's event loop. A procedure may release
// its own window (or another one) while it runs, and may run a nested event
// loop that delivers further messages: a window released during a delivery
// keeps its record until the outermost delivery has returned.
//
// The handles are addresses of records of this table, meaningful only to it.
// All calls are made on the GUI thread.

#include "platform/hotkeys/HotKeyService.h"

#include <cstddef>
#include <memory>
#include <vector>

namespace quillet::platform {

class THotKeyWindows {
public:
    THotKeyWindows();
    ~THotKeyWindows();
    THotKeyWindows(const THotKeyWindows&) = delete;
    THotKeyWindows& operator=(const THotKeyWindows&) = delete;

    // A new window whose messages go to `method`. Never null.
    HWND Allocate(TWndMethod method);
    // Removes `window` from the table; false when it is not in it (null, or
    // released already).
    bool Release(HWND window) noexcept;
    [[nodiscard]] bool Contains(HWND window) const noexcept;
    // The window's place in allocation order, from 1; 0 when not in the table.
    [[nodiscard]] int Number(HWND window) const noexcept;
    // Windows in the table.
    [[nodiscard]] std::size_t Count() const noexcept { return windows_.size(); }

    // Calls the procedure of `window` with `message` through GuardCallback;
    // false (and no call) when the window is not in the table.
    bool Deliver(HWND window, TMessage& message);

private:
    struct TWindow;
    [[nodiscard]] TWindow* Find(HWND window) const noexcept;

    std::vector<std::unique_ptr<TWindow>> windows_;
    std::vector<std::unique_ptr<TWindow>> retired_; // released during a delivery
    int nextNumber_ = 1;
    int delivering_ = 0;
};

} // namespace quillet::platform
