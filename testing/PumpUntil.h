#pragma once
// Runs a hot key backend as an event loop would: dispatches what is pending,
// then waits on the backend's event descriptor, until a condition holds or the
// time is up. For the backends that have a descriptor to wait on (X11).

#include "platform/hotkeys/HotKeyService.h"
#include "testing/Deadline.h"

#include <poll.h>

#include <chrono>
#include <functional>

namespace quillet::testing {

// True as soon as `done()` holds after a dispatch; false when `limit` passed first.
inline bool PumpUntil(platform::THotKeyBackend& backend, const std::function<bool()>& done,
                      std::chrono::milliseconds limit = std::chrono::milliseconds(3000)) {
    const TDeadline deadline(limit);
    for (;;) {
        backend.DispatchPending();
        if (done()) {
            return true;
        }
        const std::chrono::milliseconds left = deadline.Left();
        if (left.count() == 0) {
            return false;
        }
        pollfd descriptor{backend.EventDescriptor(), POLLIN, 0};
        poll(&descriptor, 1, static_cast<int>(left.count()));
    }
}

} // namespace quillet::testing
