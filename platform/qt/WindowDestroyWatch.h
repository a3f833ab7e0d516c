#pragma once
// Notices when another program destroys one of our top-level windows. On X11
// any client may destroy any window (`xdotool windowclose` does); Qt then keeps
// the widget as if it were still on the screen, so a program whose main window
// went that way would run on without a window. Where no other program can
// destroy our windows (Windows, Wayland, offscreen), the watch does nothing.

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

namespace quillet::platform {

class TWindowDestroyWatch {
public:
    // Calls `destroyed` from the event loop when the native window that `window`
    // has at that moment is destroyed by anyone but Qt itself. The watch ends
    // with this object; `window` may go first.
    TWindowDestroyWatch(QWidget& window, std::function<void()> destroyed);
    ~TWindowDestroyWatch();
    TWindowDestroyWatch(const TWindowDestroyWatch&) = delete;
    TWindowDestroyWatch& operator=(const TWindowDestroyWatch&) = delete;

private:
    class TFilter;
    std::unique_ptr<TFilter> filter_;
};

} // namespace quillet::platform
