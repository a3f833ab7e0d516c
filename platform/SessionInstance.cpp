// What every system's TSessionInstance shares: the activation token a later
// start hands to the running copy.

#include "platform/SessionInstance.h"

#include <algorithm>
#include <cstdlib>

namespace quillet::platform {

std::string ActivationToken(std::string_view text) {
    // Printable ASCII without the space: the token travels on one line, and
    // whatever else a sender put there is no token a compositor gave out.
    const bool printable =
        std::all_of(text.begin(), text.end(), [](char c) { return c > ' ' && c < '\x7f'; });
    if (text.empty() || text.size() > MaxActivationTokenSize || !printable) {
        return {};
    }
    return std::string(text);
}

std::string LaunchActivationToken() {
    const char* token = std::getenv("XDG_ACTIVATION_TOKEN");
    return token != nullptr ? ActivationToken(token) : std::string();
}

} // namespace quillet::platform
