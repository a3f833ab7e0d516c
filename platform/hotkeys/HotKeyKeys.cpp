/*
 * Finds a key's row by linear scan; the rows are not sorted by code (0x5D comes last).
 */
#include "platform/hotkeys/HotKeyKeys.h"

#include <algorithm>

namespace quillet::platform {

const THotKeyKey* FindHotKeyKey(UINT virtualKey) noexcept {
    // Row 0 would match otherwise.
    if (virtualKey == 0) {
        return nullptr;
    }
    const auto found = std::ranges::find(HotKeyKeys, virtualKey, &THotKeyKey::VirtualKey);
    return found != HotKeyKeys.end() ? &*found : nullptr;
}

} // namespace quillet::platform
