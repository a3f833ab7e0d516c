#pragma once
// Which of the tool's windows holds the keyboard focus at this very moment.
//
// A hot key press comes from outside Qt's event stream (a grab, a message, a
// desktop portal), often at the moment the user has just moved to another
// program. Qt's own record of the active window learns of such a move late
// (on X11 it waits a while for a focus-in before reporting a focus-out), so a
// press made right after the move would be taken for one made in the tool.

class QWidget;

namespace quillet::platform {

// The tool's visible top-level window that holds the keyboard focus now, as
// the window system itself sees it; null when another program has the focus,
// or nobody was given it (X11's focus following the pointer counts as nobody).
// - X11 (Qt's xcb platform): asks the X server for its input focus on Qt's
//   own connection (one round trip), and when that is not one of our windows,
//   follows it and ours up to their top-level frames to compare them.
// - Windows: the foreground window, when it belongs to this process.
// - Any other platform (Wayland, offscreen): Qt's active window, the best a
//   public interface tells there (see the source for why it is enough).
// Call on the GUI thread. Runs no event loop and dispatches nothing.
[[nodiscard]] QWidget* WindowWithKeyboardFocus();

} // namespace quillet::platform
