#include "platform/hotkeys/win32/Win32PressJudge.h"

namespace quillet::platform {

bool TWin32PressJudge::Press(unsigned virtualKey) {
    // A WM_HOTKEY ahead of its key's mark was queued before the key was seen
    // up: the same press, like one of a key still held.
    return keys_.try_emplace(virtualKey, TState::Held).second;
}

bool TWin32PressJudge::SeenUp(unsigned virtualKey) {
    const auto key = keys_.find(virtualKey);
    if (key == keys_.end() || key->second != TState::Held) {
        return false; // up already, or its mark is on its way
    }
    key->second = TState::Released;
    return true;
}

void TWin32PressJudge::MarkArrived(unsigned virtualKey) {
    if (const auto key = keys_.find(virtualKey);
        key != keys_.end() && key->second == TState::Released) {
        keys_.erase(key);
    }
}

std::vector<unsigned> TWin32PressJudge::Held() const {
    std::vector<unsigned> held;
    for (const auto& [virtualKey, state] : keys_) {
        if (state == TState::Held) {
            held.push_back(virtualKey);
        }
    }
    return held;
}

} // namespace quillet::platform
