#include "platform/qt/WindowDestroyWatch.h"

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMetaObject>

#if QUILLET_XCB_EVENTS
#include <xcb/xproto.h>
#endif

namespace quillet::platform {

class TWindowDestroyWatch::TFilter final : public QAbstractNativeEventFilter {
public:
    TFilter(QWidget& window, std::function<void()> destroyed)
        : window_(&window), destroyed_(std::move(destroyed)) {}

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override {
#if QUILLET_XCB_EVENTS
        const QWidget* window = window_.data();
        if (eventType != "xcb_generic_event_t" || window == nullptr || reported_) {
            return false;
        }
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if ((event->response_type & 0x7F) != XCB_DESTROY_NOTIFY) {
            return false;
        }
        const auto* destroy = static_cast<const xcb_destroy_notify_event_t*>(message);
        // Qt forgets a window's id when it destroys or re-creates the window
        // itself, before the server reports it: a notification for the id the
        // widget still has is someone else's doing.
        const WId current = window->internalWinId();
        if (current == 0 || destroy->window != current) {
            return false;
        }
        reported_ = true;
        // Not from inside Qt's event processing: the reaction may end loops.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [destroyed = destroyed_] { destroyed(); },
            Qt::QueuedConnection);
#else
        (void)eventType;
        (void)message;
#endif
        return false;
    }

private:
    QPointer<QWidget> window_;
    std::function<void()> destroyed_;
    bool reported_ = false;
};

TWindowDestroyWatch::TWindowDestroyWatch(QWidget& window, std::function<void()> destroyed) {
    if (QGuiApplication::platformName() != QStringLiteral("xcb")) {
        return;
    }
    filter_ = std::make_unique<TFilter>(window, std::move(destroyed));
    QCoreApplication::instance()->installNativeEventFilter(filter_.get());
}

TWindowDestroyWatch::~TWindowDestroyWatch() {
    if (filter_ && QCoreApplication::instance() != nullptr) {
        QCoreApplication::instance()->removeNativeEventFilter(filter_.get());
    }
}

} // namespace quillet::platform
