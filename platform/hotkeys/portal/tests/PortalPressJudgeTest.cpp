// Which of the portal's Activated signals are presses: what Plasma and GNOME
// send for a tap, a key held down (a desktop that repeats, or a flood), and a
// portal that never sends Deactivated.
#include "platform/hotkeys/portal/PortalPressJudge.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillet::platform::portal {
namespace {

using ::testing::ElementsAreArray;

// Signals in order: "+id" Activated, "-id" Deactivated, "!" the portal's owner
// changed; the result lists, for each Activated, whether it was a press.
std::vector<bool> Judged(const std::vector<std::string>& signals) {
    TPortalPressJudge judge;
    std::vector<bool> presses;
    for (const std::string& s : signals) {
        if (s == "!") {
            judge.Reset();
        } else if (s[0] == '+') {
            presses.push_back(judge.Activated(s.substr(1)));
        } else {
            judge.Deactivated(s.substr(1));
        }
    }
    return presses;
}

TEST(PortalPressJudge, AKeyHeldDownIsOnePressAndEachSeparatePressCounts) {
    struct TCase {
        const char* Name;
        std::vector<std::string> Signals;
        std::vector<bool> Presses;
    };
    const std::vector<TCase> cases{
        {"taps", {"+insert", "-insert", "+insert", "-insert"}, {true, true}},
        {"held, repeated",
         {"+insert", "-insert", "+insert", "+insert", "+insert", "-insert"},
         {true, true, false, false}},
        {"two keys held at once",
         {"+f2", "-f2", "+f2", "+insert", "+f2", "+insert", "-insert", "+insert"},
         {true, true, true, false, false, true}},
        // Until a Deactivated has come, nothing is known to be held.
        {"a portal that never sends Deactivated",
         {"+insert", "+insert", "+insert"},
         {true, true, true}},
        {"a flood before the first release",
         {"+insert", "+insert", "-insert", "+insert", "+insert"},
         {true, true, true, false}},
        // A new portal holds nothing of the old one's, and is learnt afresh.
        {"the owner changed while held",
         {"+f2", "-f2", "+f2", "!", "+f2", "+f2"},
         {true, true, true, true}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_THAT(Judged(c.Signals), ElementsAreArray(c.Presses));
    }
}

} // namespace
} // namespace quillet::platform::portal
