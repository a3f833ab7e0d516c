#pragma once
// How long the portal backend waits for the bus and the desktop: the one set
// of defaults, which tests and measurements shorten.

#include <chrono>

namespace quillet::platform {

struct TPortalTimeouts {
    // The desktop's answer to CreateSession (and the Registry's to Register).
    std::chrono::milliseconds Create{25'000};
    // The desktop's answer to BindShortcuts: the desktop may ask its user first.
    std::chrono::milliseconds Bind{120'000};
    // Connecting to the session bus and probing the portal, in all.
    std::chrono::milliseconds Probe{1'000};
};

} // namespace quillet::platform
