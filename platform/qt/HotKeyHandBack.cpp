#include "platform/qt/HotKeyHandBack.h"

#include "platform/Exceptions.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMetaObject>
#include <QObject>
#include <QWidget>

namespace quillet::platform {

// Watches every event of the application for key presses that go to a popup.
class THotKeyHandBack::TFilter final : public QObject {
public:
    explicit TFilter(THotKeyPressForwarding& backend) : backend_(backend) {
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
                    GuardCallback([&] {
                        // Posted, then delivered by the backend's own
                        // dispatch, as a press it read itself is.
                        if (backend_.DeliverKeyPress(keycode, state)) {
                            if (auto* dispatch = dynamic_cast<THotKeyBackend*>(&backend_)) {
                                dispatch->DispatchPending();
                            }
                        }
                    });
                },
                Qt::QueuedConnection);
        }
        return true;
    }

private:
    THotKeyPressForwarding& backend_;
};

THotKeyHandBack::THotKeyHandBack(THotKeyPressForwarding& backend)
    : filter_(std::make_unique<TFilter>(backend)) {}

THotKeyHandBack::~THotKeyHandBack() = default;

} // namespace quillet::platform
