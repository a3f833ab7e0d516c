#pragma once
// Hands a backend with THotKeyPressForwarding (X11) the hot key presses that
// the program's own popup (a context menu) took from it: while a popup is open
// it holds the keyboard, and a press that a registration catches reaches the
// popup instead of the backend. Such a press closes the popups and is
// delivered from the event loop, after the press's own event, as the system
// would have delivered it; a repeat of it (a held key) is dropped. Presses no
// registration catches, and every press while no popup is open, go on as
// usual.
//
// Create it after the application object, on the GUI thread; it watches every
// event of the application until it ends. The backend must outlive it.

#include "platform/hotkeys/HotKeyService.h"

#include <memory>

namespace quillet::platform {

class THotKeyHandBack {
public:
    explicit THotKeyHandBack(THotKeyPressForwarding& backend);
    ~THotKeyHandBack();
    THotKeyHandBack(const THotKeyHandBack&) = delete;
    THotKeyHandBack& operator=(const THotKeyHandBack&) = delete;

private:
    class TFilter;
    std::unique_ptr<TFilter> filter_;
};

} // namespace quillet::platform
