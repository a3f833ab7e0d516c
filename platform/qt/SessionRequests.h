#pragma once
// The running copy's side of TSessionInstance in the Qt event loop: a later
// start's request brings the main window to the front.

#include "platform/SessionInstance.h"

#include <memory>
#include <string_view>

class QSocketNotifier;
class QWidget;

namespace quillet::platform {

// Brings `window` to the front as the user's own request: shown, restored
// when minimized, raised and activated; a modal prompt open over it is raised
// and activated too, as it is where the user's input goes (it gets the token).
// On Wayland the compositor moves the focus only with `activationToken`, one
// it gave the program that started the request (see ActivationToken): false
// when there is none and no window of this program has the focus, so the
// window is known to stay behind; true otherwise.
bool BringToFront(QWidget& window, std::string_view activationToken = {});

class TSessionRequests {
public:
    // Serves `instance`'s requests (it must be Held and outlive this object)
    // inside the Qt event loop by bringing `window` to the front.
    TSessionRequests(TSessionInstance& instance, QWidget& window);
    ~TSessionRequests();
    TSessionRequests(const TSessionRequests&) = delete;
    TSessionRequests& operator=(const TSessionRequests&) = delete;

private:
    TSessionInstance& instance_;
    std::unique_ptr<QSocketNotifier> notifier_;
};

} // namespace quillet::platform
