/*
 * Both triggers, the loop about to block and the notifier's activation, run the same Dispatch,
 * which empties the backend first and then lets Follow match the notifier to the descriptor the
 * backend has afterwards.
 */
#include "platform/qt/HotKeyEventSource.h"

#include "platform/Exceptions.h"

#include <QAbstractEventDispatcher>
#include <QObject>
#include <QSocketNotifier>

namespace quillet::platform {

THotKeyEventSource::THotKeyEventSource(THotKeyBackend& backend)
    : backend_(backend), context_(std::make_unique<QObject>()) {
    if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance()) {
        QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, context_.get(),
                         [this] { Dispatch(); });
    }
    // Events may already wait in the backend's queue.
    Dispatch();
}

// Defined here, where QObject and QSocketNotifier are complete types, as the unique_ptr members
// need to delete them.
THotKeyEventSource::~THotKeyEventSource() = default;

bool THotKeyEventSource::Active() const noexcept {
    return notifier_ != nullptr;
}

void THotKeyEventSource::Dispatch() noexcept {
    backend_.DispatchPending();
    // Follow allocates and may throw, which would end the program if it left this noexcept method.
    GuardCallback([this] { Follow(); });
}

void THotKeyEventSource::Follow() {
    const int descriptor = backend_.EventDescriptor();
    if (notifier_ && notifier_->socket() == descriptor) {
        return;
    }
    // Dropped before the sign check, so a descriptor going from 7 to -1 leaves no notifier and
    // Active() turns false.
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
