#pragma once
// Top-level windows as another X client sees them, for tests and measurements
// on a server without a window manager: find a window by its title, give it the
// keyboard focus, wait until it goes away, and ask it to close the way a window
// manager does (WM_DELETE_WINDOW).
//
// Every wait is bounded by its timeout and polls the server; none of them reads
// events, so they can be mixed freely with TXClient's key functions.

#include "testing/XClient.h"

#include <xcb/xcb.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace quillet::testing {

// The title of `window`: _NET_WM_NAME (UTF-8) when set, else WM_NAME; empty
// when it has neither or no longer exists.
[[nodiscard]] std::string WindowTitle(TXClient& client, xcb_window_t window);

// The viewable children of the root window titled exactly `title`, in stacking
// order (bottom first).
[[nodiscard]] std::vector<xcb_window_t> VisibleWindows(TXClient& client, std::string_view title);

// Waits until a viewable top-level window titled `title` exists and returns the
// topmost one; 0 when none appeared within `timeout`.
[[nodiscard]] xcb_window_t WaitForWindow(TXClient& client, std::string_view title,
                                         std::chrono::milliseconds timeout);

// Waits until `window` is no longer viewable (unmapped or destroyed); false on timeout.
[[nodiscard]] bool WaitUntilGone(TXClient& client, xcb_window_t window,
                                 std::chrono::milliseconds timeout);

// Gives `window` the keyboard focus (it must be viewable) and returns once the
// server has handled that.
void FocusWindow(TXClient& client, xcb_window_t window);

// Waits until `window` has the X keyboard focus; false on timeout.
[[nodiscard]] bool WaitForFocus(TXClient& client, xcb_window_t window,
                                std::chrono::milliseconds timeout);

// Makes a Wine window the foreground window the way a user does, with a click
// in its middle, and returns once Wine has activated it; false when it did not
// within `timeout`. Without a window manager Wine's windows are its own
// (unmanaged), and Wine's foreground window, the one a Windows program asks
// with GetForegroundWindow, follows clicks and Wine's own activations, not the
// X focus another client sets: FocusWindow alone can leave a Windows program
// believing it is still in front. The X focus is first moved to the root
// window; Wine gives it to `window` once the click has activated it, which is
// the barrier waited for. A click on the window Wine holds active already
// moves no X focus: after a second's grace it is given the X focus here. The
// window is raised first, as a covered window is brought forward.
[[nodiscard]] bool ActivateWineWindow(TXClient& client, xcb_window_t window,
                                      std::chrono::milliseconds timeout);

// Sends `window` the WM_DELETE_WINDOW client message that a window manager
// sends when the user closes it, and returns once the server has handled that.
void SendDeleteWindow(TXClient& client, xcb_window_t window);

} // namespace quillet::testing
