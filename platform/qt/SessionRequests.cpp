#include "platform/qt/SessionRequests.h"

#include <QApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QSocketNotifier>
#include <QWidget>

#include <string>

#if QUILLET_XCB_EVENTS
#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#endif

namespace quillet::platform {

namespace {

#if QUILLET_XCB_EVENTS
// Qt activates a window with the time of the last X event it saw, which is
// older than the focus the user gave another program since: the X server
// (without a window manager) or the window manager's focus-stealing guard
// then leaves the focus where it is. A second start is the user's own
// request, so the window is activated as a pager or task bar does (source
// indication 2) and, once it is viewable, given the input focus now.
void ActivateOnX11(QWidget& window) {
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    if (x11 == nullptr || x11->connection() == nullptr) {
        return;
    }
    xcb_connection_t* connection = x11->connection();
    const auto id = static_cast<xcb_window_t>(window.winId());
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    constexpr char activeWindow[] = "_NET_ACTIVE_WINDOW";
    const std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> atom(
        xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 0, sizeof(activeWindow) - 1, activeWindow),
            nullptr),
        &std::free);
    if (screen != nullptr && atom != nullptr) {
        xcb_client_message_event_t message{};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = id;
        message.type = atom->atom;
        message.data.data32[0] = 2; // the user's request
        message.data.data32[1] = XCB_CURRENT_TIME;
        xcb_send_event(connection, 0, screen->root,
                       XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                       reinterpret_cast<const char*>(&message));
    }
    const std::unique_ptr<xcb_get_window_attributes_reply_t, decltype(&std::free)> attributes(
        xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, id),
                                        nullptr),
        &std::free);
    if (attributes != nullptr && attributes->map_state == XCB_MAP_STATE_VIEWABLE) {
        xcb_set_input_focus(connection, XCB_INPUT_FOCUS_PARENT, id, XCB_CURRENT_TIME);
    }
    xcb_flush(connection);
}
#endif

// A Wayland compositor gives the focus to a window only with an activation
// token (xdg_activation_v1) that it handed out for input the user gave. Qt's
// Wayland plugin asks for one of its own only while one of the program's
// windows has the focus; otherwise it takes the token from
// XDG_ACTIVATION_TOKEN in the environment at the moment of the request (and
// removes it), as a program started with a token does with its first window.
// The later start's token is put there for the one request.
bool ActivateOnWayland(QWidget& window, std::string_view activationToken) {
    const bool focused = QGuiApplication::focusWindow() != nullptr;
    const std::string token = ActivationToken(activationToken);
    if (!token.empty()) {
        qputenv("XDG_ACTIVATION_TOKEN",
                QByteArray(token.data(), static_cast<qsizetype>(token.size())));
    }
    window.raise();
    window.activateWindow();
    // Left there when the compositor offers no activation at all.
    qunsetenv("XDG_ACTIVATION_TOKEN");
    return focused || !token.empty();
}

bool Activate(QWidget& window, std::string_view activationToken) {
    if (QGuiApplication::platformName().startsWith(QStringLiteral("wayland"))) {
        return ActivateOnWayland(window, activationToken);
    }
    window.raise();
    window.activateWindow();
#if QUILLET_XCB_EVENTS
    if (QGuiApplication::platformName() == QStringLiteral("xcb")) {
        ActivateOnX11(window);
    }
#endif
    return true;
}

} // namespace

bool BringToFront(QWidget& window, std::string_view activationToken) {
    window.setWindowState(window.windowState() & ~Qt::WindowMinimized);
    window.show();
    // A compositor honours a token once: it goes with the last request, for
    // the window that is to have the focus.
    QWidget* prompt = QApplication::activeModalWidget();
    if (prompt == nullptr || prompt == &window) {
        return Activate(window, activationToken);
    }
    Activate(window, {});
    return Activate(*prompt, activationToken);
}

TSessionRequests::TSessionRequests(TSessionInstance& instance, QWidget& window)
    : instance_(instance) {
    instance_.OnActivate([target = QPointer<QWidget>(&window)](std::string_view activationToken) {
        return target == nullptr || BringToFront(*target, activationToken);
    });
    if (const int descriptor = instance_.RequestDescriptor(); descriptor >= 0) {
        notifier_ = std::make_unique<QSocketNotifier>(descriptor, QSocketNotifier::Read);
        QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(),
                         [this] { instance_.ServeRequest(); });
    }
}

TSessionRequests::~TSessionRequests() {
    instance_.OnActivate({});
}

} // namespace quillet::platform
