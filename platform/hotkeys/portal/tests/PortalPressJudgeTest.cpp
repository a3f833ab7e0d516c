// Which of the portal's Activated signals are presses: what Plasma and GNOME
// send for a tap, a key held down (a desktop that repeats, or a flood), and a
// portal that never sends Deactivated.
#include "platform/hotkeys/portal/PortalPressJudge.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace quillet::platform::portal {
namespace {

using ::testing::ElementsAreArray;

// Signals in order: "+id" Activated, "-id" Deactivated, each read at the
// time in ms after "@" (0 without), "!" the portal's owner changed; the result
// lists, for each Activated, whether it was a press.
std::vector<bool> Judged(const std::vector<std::string>& signals) {
    TPortalPressJudge judge;
    std::vector<bool> presses;
    for (const std::string& s : signals) {
        const std::size_t at = s.find('@');
        const std::string id = s.substr(1, at == std::string::npos ? at : at - 1);
        const std::uint64_t now =
            at == std::string::npos ? 0 : std::stoull(s.substr(at + 1)) * 1000;
        if (s == "!") {
            judge.Reset();
        } else if (s[0] == '+') {
            presses.push_back(judge.Activated(id, now));
        } else {
            judge.Deactivated(id);
        }
    }
    return presses;
}

// The cadences are the desktops' own: a held key repeats after 500-660 ms,
// then every 30-40 ms, and is let go with one Deactivated.
TEST(PortalPressJudge, AKeyHeldDownIsOnePressAndEachSeparatePressCounts) {
    struct TCase {
        const char* Name;
        std::vector<std::string> Signals;
        std::vector<bool> Presses;
    };
    const std::vector<TCase> cases{
        {"taps", {"+insert", "-insert", "+insert", "-insert"}, {true, true}},
        {"held, repeated",
         {"+insert", "-insert", "+insert@1000", "+insert@1660", "+insert@1700", "-insert@1710"},
         {true, true, false, false}},
        // However long it pauses: still held until its Deactivated.
        {"held after a Deactivated, repeats far apart",
         {"+insert", "-insert", "+insert@100", "+insert@5000", "-insert@5010"},
         {true, true, false}},
        {"held before the first Deactivated",
         {"+insert@0", "+insert@660", "+insert@700", "+insert@740", "-insert@760", "+insert@800"},
         {true, false, false, false, true}},
        {"two keys held at once",
         {"+f2", "-f2", "+f2", "+insert", "+f2", "+insert", "-insert", "+insert"},
         {true, true, true, false, false, true}},
        // Until a Deactivated has come, a pause in the repeats ends a press.
        {"a portal that never sends Deactivated",
         {"+insert@0", "+insert@1500", "+insert@3000"},
         {true, true, true}},
        {"a portal that never sends Deactivated, a key held",
         {"+insert@0", "+insert@600", "+insert@640", "+insert@680", "+insert@2000"},
         {true, false, false, false, true}},
        {"a flood before the first release",
         {"+insert", "+insert", "-insert", "+insert", "+insert"},
         {true, false, true, false}},
        // A new portal holds nothing of the old one's, and is learnt afresh.
        {"the owner changed while held",
         {"+f2", "-f2", "+f2", "!", "+f2", "+f2@2000"},
         {true, true, true, true}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_THAT(Judged(c.Signals), ElementsAreArray(c.Presses));
    }
}

} // namespace
} // namespace quillet::platform::portal
