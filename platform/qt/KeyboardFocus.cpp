#include "platform/qt/KeyboardFocus.h"

#include <QApplication>
#include <QGuiApplication>
#include <QWidget>

#include <cstdlib>
#include <memory>
#include <vector>

#if QUILLET_XCB_EVENTS
#include <QtGui/qguiapplication_platform.h>
#include <xcb/xproto.h>
#endif

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace quillet::platform {
namespace {

// The tool's visible top-level widgets that have a native window.
std::vector<QWidget*> OurWindows() {
    std::vector<QWidget*> windows;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->isVisible() && widget->internalWinId() != 0) {
            windows.push_back(widget);
        }
    }
    return windows;
}

#if QUILLET_XCB_EVENTS
struct TFreeReply {
    void operator()(void* reply) const { std::free(reply); }
};
template <typename T> using TReply = std::unique_ptr<T, TFreeReply>;

// The child of the root that holds `window` (its frame when a window manager
// reparented it, else the window itself); 0 when the server cannot say. Sets
// `root` to the window's root. The depth is bounded, though X trees are
// shallow: a window manager's frame adds one or two levels.
xcb_window_t TopLevelOf(xcb_connection_t* x, xcb_window_t window, xcb_window_t& root) {
    constexpr int MaxDepth = 32;
    for (int depth = 0; depth < MaxDepth && window != XCB_NONE; ++depth) {
        const TReply<xcb_query_tree_reply_t> tree(
            xcb_query_tree_reply(x, xcb_query_tree(x, window), nullptr));
        if (!tree) {
            return XCB_NONE;
        }
        root = tree->root;
        if (tree->parent == tree->root || tree->parent == XCB_NONE) {
            return window;
        }
        window = tree->parent;
    }
    return XCB_NONE;
}

QWidget* X11FocusWindow(xcb_connection_t* x) {
    const TReply<xcb_get_input_focus_reply_t> reply(
        xcb_get_input_focus_reply(x, xcb_get_input_focus(x), nullptr));
    // No focus, or the focus following the pointer (no window manager set
    // one): no window of ours was given the keyboard, so the press is the
    // desktop's hot key.
    if (!reply || reply->focus == XCB_NONE || reply->focus == XCB_INPUT_FOCUS_POINTER_ROOT) {
        return nullptr;
    }
    const std::vector<QWidget*> ours = OurWindows();
    // The usual answer when the tool has the focus: one of its windows itself.
    for (QWidget* widget : ours) {
        if (static_cast<xcb_window_t>(widget->internalWinId()) == reply->focus) {
            return widget;
        }
    }
    if (ours.empty()) {
        return nullptr;
    }
    // Otherwise the focus may be inside one of ours (a native child) or on the
    // frame a window manager put around it: compare the top-level windows.
    xcb_window_t root = XCB_NONE;
    const xcb_window_t focus = reply->focus;
    const xcb_window_t focusTop = TopLevelOf(x, focus, root);
    if (focusTop == XCB_NONE) {
        return nullptr;
    }
    for (QWidget* widget : ours) {
        xcb_window_t ourRoot = XCB_NONE;
        if (TopLevelOf(x, static_cast<xcb_window_t>(widget->internalWinId()), ourRoot) ==
                focusTop &&
            ourRoot == root) {
            return widget;
        }
    }
    return nullptr;
}
#endif

#ifdef Q_OS_WIN
QWidget* WindowsFocusWindow() {
    const HWND foreground = GetForegroundWindow();
    if (foreground == nullptr) {
        return nullptr;
    }
    DWORD process = 0;
    GetWindowThreadProcessId(foreground, &process);
    if (process != GetCurrentProcessId()) {
        return nullptr;
    }
    const HWND top = GetAncestor(foreground, GA_ROOT);
    for (QWidget* widget : OurWindows()) {
        if (reinterpret_cast<HWND>(widget->internalWinId()) == top) {
            return widget;
        }
    }
    return nullptr;
}
#endif

} // namespace

QWidget* WindowWithKeyboardFocus() {
#if QUILLET_XCB_EVENTS
    if (const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()) {
        if (xcb_connection_t* x = x11->connection()) {
            return X11FocusWindow(x);
        }
    }
#endif
#ifdef Q_OS_WIN
    if (QGuiApplication::platformName() == QStringLiteral("windows")) {
        return WindowsFocusWindow();
    }
#endif
    // Wayland: Qt 6.4 offers no public way to its display connection, so no
    // question of our own can reach the compositor. Qt's record is close
    // there: it takes the compositor's keyboard leave (or a shell's
    // deactivation) as it arrives and applies it after one round trip with
    // the compositor, with no timer. A desktop's shortcut reaches us by a
    // longer way (the compositor, its shortcut daemon, the portal's backend
    // and frontend, then the session bus), started after the compositor sent
    // that leave. Offscreen and other platforms have only Qt's record.
    return QApplication::activeWindow();
}

} // namespace quillet::platform
