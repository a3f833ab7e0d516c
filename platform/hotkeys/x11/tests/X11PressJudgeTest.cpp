// Which grabbed presses are the key going down, on event sequences as a server
// reports them: no server needed.
#include "platform/hotkeys/x11/X11PressJudge.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace quillet::platform {
namespace {

// Replays short scripts of key events through a TX11PressJudge and checks which presses it reports
// as the key going down. Each case sets the judge's two switches, lists its steps in arrival order
// and gives the expected verdict for each press. Raw presses and releases yield no verdict of
// their own; they show up only in the answers to later presses.
enum class TKind { Raw, Press, Release };

struct TStep {
    TKind Kind;
    std::uint8_t Keycode;
    // Cases depend on whether two steps carry the same time: a release and a press both at 20 can
    // be a repeat, while a release at 30 and a press at 40 are a new press.
    std::uint32_t Time;
};

constexpr std::uint8_t F2 = 68, Insert = 118;

TEST(X11PressJudgeTest, PressesThatAreTheKeyGoingDown) {
    struct TCase {
        std::string Name;
        bool DetectableRepeat;
        bool RawPresses;
        std::vector<TStep> Steps;
        std::vector<bool> Counted; // one per Press step
    };
    using enum TKind;
    // Order matters within a case. Insert pressed at 20 without a raw press is expected to be
    // false where F2's raw press came earlier, yet F2 pressed at 10 is true where no raw press
    // ever arrives.
    const std::vector<TCase> cases{
        {"held with detectable repeat: one press until the release",
         true,
         true,
         {{Raw, F2, 10},
          {Press, F2, 10},
          {Press, F2, 20},
          {Press, F2, 30},
          {Release, F2, 40},
          {Raw, F2, 50},
          {Press, F2, 50}},
         {true, false, false, true}},
        {"held without detectable repeat: a release and a press at one time is a repeat",
         false,
         false,
         {{Press, F2, 10}, {Release, F2, 20}, {Press, F2, 20}, {Release, F2, 30}, {Press, F2, 40}},
         {true, false, true}},
        {"with detectable repeat, a release and a press at one time are two presses",
         true,
         false,
         {{Press, F2, 10}, {Release, F2, 20}, {Press, F2, 20}},
         {true, true}},
        {"a press without its raw press is a key already down",
         true,
         true,
         {{Raw, F2, 10},
          {Press, F2, 10},
          {Release, F2, 15},
          {Press, Insert, 20},
          {Press, Insert, 30},
          {Release, Insert, 40},
          {Raw, Insert, 50},
          {Press, Insert, 50}},
         {true, false, false, true}},
        {"a raw press of another moment does not make a press",
         true,
         true,
         {{Raw, Insert, 10}, {Press, Insert, 11}, {Raw, Insert, 20}, {Press, Insert, 20}},
         {false, true}},
        {"a raw press matches one press only",
         true,
         true,
         {{Raw, F2, 10}, {Press, F2, 10}, {Release, F2, 12}, {Press, F2, 10}},
         {true, false}},
        // The connection selected raw presses and the server never sends one:
        // presses are judged as without them, not all dropped.
        {"no raw press ever arrives",
         true,
         true,
         {{Press, F2, 10},
          {Press, F2, 20},
          {Release, F2, 30},
          {Press, F2, 40},
          {Press, Insert, 50}},
         {true, false, true, true}},
        {"raw presses not selected",
         true,
         false,
         {{Press, F2, 10}, {Release, F2, 20}, {Press, F2, 30}},
         {true, true}},
    };
    for (const TCase& c : cases) {
        // A new judge for each case, so keys held down or raw presses left over from one script
        // can't change the verdicts of the next.
        TX11PressJudge judge(c.DetectableRepeat, c.RawPresses);
        std::vector<bool> counted;
        for (const TStep& step : c.Steps) {
            switch (step.Kind) {
            case TKind::Raw:
                judge.RawPress(step.Keycode, step.Time);
                break;
            case TKind::Press:
                counted.push_back(judge.Press(step.Keycode, step.Time));
                break;
            case TKind::Release:
                judge.Release(step.Keycode, step.Time);
                break;
            }
        }
        // Compares whole vectors, so a Counted list with too few or too many entries fails as well
        // as a wrong verdict. The name tells which case failed, and the remaining cases still run.
        EXPECT_EQ(counted, c.Counted) << c.Name;
    }
}

} // namespace
} // namespace quillet::platform
