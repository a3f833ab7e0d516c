#include "platform/hotkeys/portal/PortalPressJudge.h"

#include <algorithm>

namespace quillet::platform::portal {

bool TPortalPressJudge::Activated(std::string_view id) {
    if (std::ranges::find(held_, id) != held_.end()) {
        return !deactivatedSeen_;
    }
    held_.emplace_back(id);
    return true;
}

void TPortalPressJudge::Deactivated(std::string_view id) {
    deactivatedSeen_ = true;
    std::erase(held_, id);
}

void TPortalPressJudge::Reset() noexcept {
    deactivatedSeen_ = false;
    held_.clear();
}

} // namespace quillet::platform::portal
