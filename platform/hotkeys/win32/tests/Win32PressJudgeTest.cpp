// Which WM_HOTKEY are presses, on message sequences as user32 posts them and
// as the backend sees the keys' state: no window needed.
#include "platform/hotkeys/win32/Win32PressJudge.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillet::platform {
namespace {

enum class TKind {
    Hotkey, // a WM_HOTKEY of the key: counted or not
    Up,     // the key seen up: a mark to post or not
    Mark,   // the key's mark came back
};

struct TStep {
    TKind Kind;
    unsigned Key;
    bool Expected = false; // counted (Hotkey), mark posted (Up)
};

constexpr unsigned F2 = 0x71, Insert = 0x2D;

TEST(Win32PressJudgeTest, WmHotkeysThatAreTheKeyGoingDown) {
    struct TCase {
        std::string Name;
        std::vector<TStep> Steps;
        std::vector<unsigned> HeldAtEnd;
    };
    using enum TKind;
    const std::vector<TCase> cases{
        {"a held key's repeats are one press; after its mark a press counts",
         {{Hotkey, Insert, true},
          {Hotkey, Insert, false},
          {Hotkey, Insert, false},
          {Up, Insert, true},
          {Mark, Insert},
          {Hotkey, Insert, true}},
         {Insert}},
        // The WM_HOTKEY queued before the key was seen up came from the key
        // still down, though read after: the same press.
        {"repeats read between the release and its mark are the same press",
         {{Hotkey, Insert, true},
          {Up, Insert, true},
          {Hotkey, Insert, false},
          {Hotkey, Insert, false},
          {Mark, Insert},
          {Hotkey, Insert, true},
          {Up, Insert, true},
          {Mark, Insert}},
         {}},
        {"a key seen up again before its mark posts one mark",
         {{Hotkey, F2, true}, {Up, F2, true}, {Up, F2, false}, {Mark, F2}, {Up, F2, false}},
         {}},
        {"keys are judged apart",
         {{Hotkey, F2, true},
          {Hotkey, Insert, true},
          {Hotkey, F2, false},
          {Up, Insert, true},
          {Mark, Insert},
          {Hotkey, Insert, true},
          {Hotkey, F2, false}},
         {Insert, F2}},
        {"a key never pressed is not held, and has no mark to post",
         {{Up, Insert, false}, {Mark, Insert}, {Hotkey, Insert, true}},
         {Insert}},
        {"a second mark does not end the press after the first",
         {{Hotkey, F2, true}, {Up, F2, true}, {Mark, F2}, {Hotkey, F2, true}, {Mark, F2}},
         {F2}},
    };
    for (const TCase& c : cases) {
        TWin32PressJudge judge;
        std::vector<bool> seen, expected;
        for (const TStep& step : c.Steps) {
            switch (step.Kind) {
            case Hotkey:
                seen.push_back(judge.Press(step.Key));
                expected.push_back(step.Expected);
                break;
            case Up:
                seen.push_back(judge.SeenUp(step.Key));
                expected.push_back(step.Expected);
                break;
            case Mark:
                judge.MarkArrived(step.Key);
                break;
            }
        }
        EXPECT_EQ(seen, expected) << c.Name;
        EXPECT_EQ(judge.Held(), c.HeldAtEnd) << c.Name;
    }
}

} // namespace
} // namespace quillet::platform
