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
    // How long after the portal or the desktop's backend behind it went away
    // the bus is asked, once, to start it again (as the next program to use
    // it would): a session's bus starts both on demand, and nothing else may
    // call them for a long while.
    std::chrono::milliseconds Restart{2'000};
};

} // namespace quillet::platform
