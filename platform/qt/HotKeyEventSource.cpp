#include "platform/qt/HotKeyEventSource.h"

#include "platform/Exceptions.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QKeyEvent>
#include <QMetaObject>
#include <QObject>
#include <QSocketNotifier>
#include <QWidget>

namespace quillet::platform {

// Watches every event of the application for key presses that go to a popup.
class THotKeyEventSource::TPopupKeys final : public QObject {
public:
    explicit TPopupKeys(THotKeyPressForwarding& backend) : backend_(backend) {
        QCoreApplication::instance()->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress || QApplication::activePopupWidget() == nullptr) {
            return QObject::eventFilter(watched, event);
        }
        const auto* key = static_cast<const QKeyEvent*>(event);
        const std::uint32_t keycode = key->nativeScanCode();
        const std::uint32_t state = key->nativeModifiers();
        if (!backend_.CatchesKeyPress(keycode, state)) {
            return QObject::eventFilter(watched, event);
        }
        if (!key->isAutoRepeat()) {
            // The popups go first, so that what the hot key opens is not under
            // them; the press is delivered from the loop, after this event.
            for (int guard = 0; guard < 16 && QApplication::activePopupWidget() != nullptr;
                 ++guard) {
                QApplication::activePopupWidget()->close();
            }
            QMetaObject::invokeMethod(
                this,
                [this, keycode, state] {
                    GuardCallback(
                        [&] { static_cast<void>(backend_.DeliverKeyPress(keycode, state)); });
                },
                Qt::QueuedConnection);
        }
        return true;
    }

private:
    THotKeyPressForwarding& backend_;
};

THotKeyEventSource::THotKeyEventSource(THotKeyBackend& backend)
    : backend_(backend), context_(std::make_unique<QObject>()) {
    // Only a backend whose presses our own popups can take needs them back.
    if (auto* forwarding = HotKeyFeature<THotKeyPressForwarding>(backend)) {
        popupKeys_ = std::make_unique<TPopupKeys>(*forwarding);
    }
    if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance()) {
        QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, context_.get(),
                         [this] { Dispatch(); });
    }
    // Events may already wait in the backend's queue.
    Dispatch();
}

THotKeyEventSource::~THotKeyEventSource() = default;

bool THotKeyEventSource::Active() const noexcept {
    return notifier_ != nullptr;
}

void THotKeyEventSource::Dispatch() noexcept {
    backend_.DispatchPending();
    GuardCallback([this] { Follow(); });
}

void THotKeyEventSource::Follow() {
    const int descriptor = backend_.EventDescriptor();
    if (notifier_ && notifier_->socket() == descriptor) {
        return;
    }
    notifier_.reset();
    if (descriptor < 0) {
        return;
    }
    notifier_ = std::make_unique<QSocketNotifier>(descriptor, QSocketNotifier::Read);
    // The notifier is the context of its connection: it ends with it.
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(),
                     [this] { Dispatch(); });
}

} // namespace quillet::platform
