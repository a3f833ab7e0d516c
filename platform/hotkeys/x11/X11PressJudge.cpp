/*
 * Judges each grabbed press by the keys held, the last release and the raw press times, so
 * RawPress must precede its matching Press.
 */
#include "platform/hotkeys/x11/X11PressJudge.h"

#include <algorithm>

namespace quillet::platform {

TX11PressJudge::TX11PressJudge(bool detectableRepeat, bool rawPresses) noexcept
    : detectableRepeat_(detectableRepeat), rawPresses_(rawPresses) {}

void TX11PressJudge::RawPress(std::uint8_t keycode, std::uint32_t time) noexcept {
    rawPressSeen_ = true;
    rawPressTimes_[keycode] = time;
}

void TX11PressJudge::Release(std::uint8_t keycode, std::uint32_t time) noexcept {
    std::erase(held_, keycode);
    lastReleased_ = keycode;
    lastReleaseTime_ = time;
}

bool TX11PressJudge::Press(std::uint8_t keycode, std::uint32_t time) {
    bool repeat = std::ranges::find(held_, keycode) != held_.end() ||
                  (!detectableRepeat_ && keycode == lastReleased_ && time == lastReleaseTime_);
    if (rawPresses_ && rawPressSeen_) {
        repeat = repeat || rawPressTimes_[keycode] != time;
        // A raw press vouches for one grabbed press only, so it is used up here.
        rawPressTimes_[keycode] = 0;
    }
    if (!repeat) {
        held_.push_back(keycode);
    }
    // Only the press directly after a release can pair with it.
    lastReleased_ = 0;
    return !repeat;
}

} // namespace quillet::platform
