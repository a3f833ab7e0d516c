#pragma once
// Drives a hot key backend from the Qt event loop of the GUI thread: a socket
// notifier on the backend's descriptor dispatches what arrives, and so does
// every moment the loop is about to block, because a call that waited for a
// reply may have left events in the backend's own queue where the descriptor
// no longer shows them.
//
// The presses the program's own popups take from a backend are handed back by
// THotKeyHandBack (HotKeyHandBack.h), a piece of its own.
//
// The source follows the backend it was given for its whole life: after every
// dispatch it looks at the backend's descriptor again, and watches the one the
// backend has now. A backend that lost its connection has none, and the source
// stops watching (a closed socket would otherwise wake the loop without end).
// A backend without a descriptor (messages through the thread's own queue, or
// no display) is only dispatched when the loop is about to block, which costs
// it nothing.
//
// Create it after the application object, on the GUI thread. The backend must
// outlive the source.

#include "platform/hotkeys/HotKeyService.h"

#include <memory>

class QObject;
class QSocketNotifier;

namespace quillet::platform {

class THotKeyEventSource {
public:
    explicit THotKeyEventSource(THotKeyBackend& backend);
    ~THotKeyEventSource();
    THotKeyEventSource(const THotKeyEventSource&) = delete;
    THotKeyEventSource& operator=(const THotKeyEventSource&) = delete;

    // Whether the source watches a descriptor now.
    [[nodiscard]] bool Active() const noexcept;

private:
    void Dispatch() noexcept;
    // Watches the backend's current descriptor, if it differs from the one watched.
    void Follow();

    THotKeyBackend& backend_;
    // The context of the loop's connection: it ends with the source.
    std::unique_ptr<QObject> context_;
    std::unique_ptr<QSocketNotifier> notifier_;
};

} // namespace quillet::platform
