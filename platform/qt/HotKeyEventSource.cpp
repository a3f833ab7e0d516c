#include "platform/qt/HotKeyEventSource.h"

#include <QAbstractEventDispatcher>
#include <QSocketNotifier>

namespace quillet::platform {

THotKeyEventSource::THotKeyEventSource(THotKeyBackend& backend) : backend_(backend) {
    const int descriptor = backend_.EventDescriptor();
    if (descriptor < 0) {
        return;
    }
    notifier_ = std::make_unique<QSocketNotifier>(descriptor, QSocketNotifier::Read);
    // The notifier is the context of both connections: they end with it.
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(),
                     [this] { Dispatch(); });
    if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance()) {
        QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, notifier_.get(),
                         [this] { Dispatch(); });
    }
    // Events may already wait in the backend's queue.
    Dispatch();
}

THotKeyEventSource::~THotKeyEventSource() = default;

bool THotKeyEventSource::Active() const noexcept {
    return notifier_ && notifier_->isEnabled();
}

void THotKeyEventSource::Dispatch() noexcept {
    backend_.DispatchPending();
    // A backend that lost its connection has no descriptor any more; a closed
    // socket would otherwise wake the loop forever.
    if (notifier_ && backend_.EventDescriptor() < 0) {
        notifier_->setEnabled(false);
    }
}

} // namespace quillet::platform
