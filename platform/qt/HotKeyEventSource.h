#pragma once
// Drives a hot key backend from the Qt event loop of the GUI thread: a socket
// notifier on the backend's descriptor dispatches what arrives, and so does
// every moment the loop is about to block, because a call that waited for a
// reply may have left events in the backend's own queue where the descriptor
// no longer shows them.
//
// It also hands the backend the hot key presses that the program's own popup (a
// context menu) took from it: while a popup is open it holds the keyboard, and
// a press that a registration catches reaches the popup instead. Such a press
// closes the popups and is delivered as the system would have delivered it; a
// repeat of it (a held key) is dropped.
//
// Create it after the application object, on the GUI thread. A backend without
// a descriptor (one whose messages arrive through the thread's own queue, or
// one without a display) needs nothing, and the source then does nothing.

#include "platform/HotKeyService.h"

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

    // Whether the source watches a descriptor.
    [[nodiscard]] bool Active() const noexcept;

private:
    void Dispatch() noexcept;

    class TPopupKeys;

    THotKeyBackend& backend_;
    std::unique_ptr<QSocketNotifier> notifier_;
    std::unique_ptr<TPopupKeys> popupKeys_;
};

} // namespace quillet::platform
