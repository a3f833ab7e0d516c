#pragma once
// The hidden message windows of a backend that has no windows of its own to
// lend (X11, the portal, the fake): a table of window procedures, the delivery
// of a message to one of them, and the queue of messages that wait for it.
//
// Delivery goes through GuardCallback, so an exception of a procedure reaches
// HandleException and never the caller's event loop. A procedure may release
// its own window (or another one) while it runs, and may run a nested event
// loop that delivers further messages: a window released during a delivery
// keeps its record until the outermost delivery has returned.
//
// One delivery rule for every backend: while a backend reads the system's
// events it only posts the messages they make; it delivers them once it has
// finished (a procedure may run a modal loop that reads events again). A
// WM_HOTKEY whose registration has gone meanwhile, and any message whose
// window has gone, is dropped at delivery.
//
// Every press carries its registration's ticket (see NewHotKeyTicket): a key
// given back and registered again in the same turn loses its old press, and a
// key has at most one press queued between two deliveries, so a flood cannot
// grow the queue.
//
// Posting never delivers. A backend delivers at the end of its DispatchPending
// only, after it has read the system's events; registering, giving back,
// deallocating and forwarding a key only post.
//
// The handles are numbers, never given twice in a process (by any table), so a
// message posted for a window that has gone cannot reach a newer window.
// All calls are made on the GUI thread.

#include "platform/hotkeys/HotKeyService.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

namespace quillet::platform {

// A window handle never given before in this process, for a backend's table of
// its windows (this table's, or another backend's of its own).
[[nodiscard]] HWND NewHotKeyWindowHandle() noexcept;
// A registration ticket never given before in this process (never 0): a
// backend gives each registration its own, also when the same window
// registers the same identifier again.
[[nodiscard]] std::uint64_t NewHotKeyTicket() noexcept;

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

    // Whether `window` still holds the registration `id` (whose ticket, when
    // the press carries one, is `ticket`).
    using TRegistered = std::function<bool(HWND window, int id, std::uint64_t ticket)>;
    // Queues `message` for `window`, to be delivered by DeliverPosted. A
    // WM_HOTKEY with a ticket (not 0) is dropped while a press with the same
    // ticket is still queued.
    void Post(HWND window, const TMessage& message, std::uint64_t ticket = 0);
    // Delivers the posted messages in order, each once, also when a procedure
    // delivers again from a nested loop. A WM_HOTKEY for which `registered`
    // says no is dropped, as is a message for a window not in the table.
    void DeliverPosted(const TRegistered& registered);
    // Messages posted and not yet delivered or dropped.
    [[nodiscard]] std::size_t PostedCount() const noexcept { return posted_.size(); }

    // Marks the backend's reading of the system's events, from its making
    // until End() or its end (also by an exception): a DispatchPending called
    // again meanwhile (a loop that an error's message box runs) finds
    // Reading() true and leaves the reading and the delivery to the outer call.
    class TReading {
    public:
        explicit TReading(THotKeyWindows& windows) noexcept : windows_(windows) {
            windows_.reading_ = true;
        }
        ~TReading() { End(); }
        TReading(const TReading&) = delete;
        TReading& operator=(const TReading&) = delete;
        void End() noexcept { windows_.reading_ = false; }

    private:
        THotKeyWindows& windows_;
    };
    [[nodiscard]] bool Reading() const noexcept { return reading_; }

private:
    struct TWindow;
    [[nodiscard]] TWindow* Find(HWND window) const noexcept;

    struct TPosted {
        HWND Window;
        TMessage Message;
        std::uint64_t Ticket;
    };

    std::vector<std::unique_ptr<TWindow>> windows_;
    std::vector<std::unique_ptr<TWindow>> retired_; // released during a delivery
    std::deque<TPosted> posted_;
    int nextNumber_ = 1;
    int delivering_ = 0;
    bool reading_ = false;
};

} // namespace quillet::platform
