#include "platform/hotkeys/portal/PortalPressJudge.h"

#include <algorithm>

namespace quillet::platform::portal {

bool TPortalPressJudge::Activated(std::string_view id, std::uint64_t now) {
    const auto held = std::ranges::find(held_, id, &THeld::Id);
    if (held == held_.end()) {
        held_.push_back({std::string(id), now});
        return true;
    }
    // Held since its last press: a repeat, unless the portal has never sent
    // a Deactivated and the keyboard's repeats have stopped for a while.
    const bool pause = now - held->Last >= RepeatGap;
    held->Last = now;
    return !deactivatedSeen_ && pause;
}

void TPortalPressJudge::Deactivated(std::string_view id) {
    deactivatedSeen_ = true;
    std::erase_if(held_, [id](const THeld& h) { return h.Id == id; });
}

void TPortalPressJudge::Reset() noexcept {
    deactivatedSeen_ = false;
    held_.clear();
}

} // namespace quillet::platform::portal
