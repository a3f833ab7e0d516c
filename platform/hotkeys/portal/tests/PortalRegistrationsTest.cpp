// The portal backend's registrations without a bus: which requests are taken,
// what a bound session decides for each key, and the keys' way through the
// portal going away and coming back.
#include "platform/hotkeys/portal/PortalRegistrations.h"
#include "platform/hotkeys/HotKeyKeys.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace quillet::platform::portal {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using TStatus = TPortalRegistrations::TKeyState;

HWND Window(int n) {
    return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(0x1000 * n));
}
const HWND W1 = Window(1);
const HWND W2 = Window(2);

// The form's three keys on W1: F2 (0), Insert (1) and Delete (2).
struct TThreeKeys {
    TPortalRegistrations R;
    TThreeKeys() {
        R.Describe(W1, 1, "增加");
        EXPECT_TRUE(R.Add(W1, 0, 0, VkF2, "F2"));
        EXPECT_TRUE(R.Add(W1, 1, 0, VkInsert, "Insert"));
        EXPECT_TRUE(R.Add(W1, 2, 0, VkDelete, "Delete"));
    }
    [[nodiscard]] std::vector<std::string> WantedIds() const {
        std::vector<std::string> ids;
        for (const TShortcut& s : R.Wanted()) {
            ids.push_back(s.Id);
        }
        return ids;
    }
    [[nodiscard]] TStatus StateOf(int id) const {
        for (const auto& r : R.All()) {
            if (r.Window == W1 && r.Id == id) {
                return r.State;
            }
        }
        ADD_FAILURE() << "no registration " << id;
        return TStatus::Waiting;
    }
    // Settles a session that asked for the wanted set and bound `bound`.
    TPortalRegistrations::TSettlement Bind(std::set<std::string> bound) {
        return R.Settle(R.Wanted(),
                        [&](std::string_view id) { return bound.contains(std::string(id)); });
    }
};

TEST(PortalRegistrations, ARequestIsTakenUnlessItsIdentifierOrCombinationIsHeld) {
    struct TCase {
        const char* Name;
        HWND Window;
        int Id;
        UINT Modifiers;
        UINT VirtualKey;
        bool Taken;
    };
    const std::vector<TCase> cases{
        {"the same identifier of the same window", W1, 1, 0, VkF2, false},
        {"the same combination under another identifier", W1, 7, 0, VkInsert, false},
        {"the same combination from another window", W2, 1, 0, VkInsert, false},
        {"the same identifier of another window", W2, 1, MOD_CONTROL, VkInsert, true},
        {"another combination of the key", W1, 7, MOD_SHIFT, VkInsert, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TThreeKeys keys;
        EXPECT_EQ(keys.R.Add(c.Window, c.Id, c.Modifiers, c.VirtualKey, "X"), c.Taken);
        EXPECT_EQ(keys.R.All().size(), c.Taken ? 4U : 3U);
    }
}

TEST(PortalRegistrations, TheWantedSetIsSortedNamedByTriggerAndDescribed) {
    TThreeKeys keys;
    ASSERT_TRUE(keys.R.Add(W2, 0, MOD_CONTROL | MOD_SHIFT, VkInsert, "CTRL+SHIFT+Insert"));
    const std::vector<TShortcut> wanted = keys.R.Wanted();
    ASSERT_EQ(wanted.size(), 4U);
    EXPECT_EQ(wanted[0],
              (TShortcut{"ctrl+shift+insert", "CTRL+SHIFT+Insert", "CTRL+SHIFT+Insert"}));
    EXPECT_EQ(wanted[1].Id, "delete");
    EXPECT_EQ(wanted[2].Id, "f2");
    // A description given before the key is registered names it; none: the trigger.
    EXPECT_EQ(wanted[3], (TShortcut{"insert", "增加", "Insert"}));
    EXPECT_EQ(JoinedTriggers(wanted), "CTRL+SHIFT+Insert, Delete, F2, Insert");
}

// What a bound session decides, for the keys it asked for only.
TEST(PortalRegistrations, ABoundSessionGrantsWhatItBoundAndEndsWhatItLeftOut) {
    struct TCase {
        const char* Name;
        std::set<std::string> Bound;
        std::vector<std::string> Left;
        std::vector<TNotice> Notices;
        bool Holds;
    };
    const std::vector<TCase> cases{
        {"all bound", {"f2", "insert", "delete"}, {}, {}, true},
        {"Delete left out", {"f2", "insert"}, {"Delete"}, {{W1, WM_HOTKEYLOST, 2}}, true},
        {"nothing bound",
         {},
         {"Delete", "F2", "Insert"},
         {{W1, WM_HOTKEYLOST, 2}, {W1, WM_HOTKEYLOST, 0}, {W1, WM_HOTKEYLOST, 1}},
         false},
        {"an identifier never asked for", {"f3"}, {"Delete", "F2", "Insert"}, {}, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TThreeKeys keys;
        const auto settled = keys.Bind(c.Bound);
        std::vector<std::string> left;
        for (const TShortcut& s : settled.Left) {
            left.push_back(s.Trigger);
        }
        EXPECT_EQ(left, c.Left);
        if (!c.Notices.empty()) {
            EXPECT_EQ(settled.Notices, c.Notices);
        }
        EXPECT_EQ(settled.Notices.size(), c.Left.size());
        EXPECT_THAT(settled.Back, IsEmpty());
        EXPECT_EQ(settled.Holds, c.Holds);
        // What was left out is free again; what was bound is granted.
        EXPECT_EQ(keys.R.All().size(), 3U - c.Left.size());
        for (const auto& r : keys.R.All()) {
            EXPECT_EQ(r.State, TStatus::Granted) << r.Shortcut.Id;
        }
    }
}

// A key registered after the session was asked for waits for the next one.
TEST(PortalRegistrations, AKeyAskedForLaterIsLeftToTheNextSession) {
    TThreeKeys keys;
    const std::vector<TShortcut> asked = keys.R.Wanted();
    ASSERT_TRUE(keys.R.Add(W1, 3, MOD_CONTROL, VkF2, "CTRL+F2"));
    const auto settled = keys.R.Settle(asked, [](std::string_view) { return true; });
    EXPECT_THAT(settled.Left, IsEmpty());
    EXPECT_EQ(keys.StateOf(3), TStatus::Asked);
    EXPECT_EQ(keys.StateOf(0), TStatus::Granted);
    // A new session asks for every key again.
    keys.R.AskAgain();
    EXPECT_EQ(keys.StateOf(0), TStatus::Asked);
    EXPECT_EQ(keys.R.Wanted().size(), 4U);
}

// The portal goes away and comes back: the keys are lost once, held by
// nobody meanwhile, asked again, and told back to their window once bound.
TEST(PortalRegistrations, KeysLostWithThePortalAreAskedAgainAndToldBack) {
    TThreeKeys keys;
    keys.Bind({"f2", "insert", "delete"});
    std::vector<TNotice> notices;
    const auto lost = keys.R.Gone(notices);
    EXPECT_EQ(JoinedTriggers(lost), "Delete, F2, Insert");
    EXPECT_THAT(notices, ElementsAre(TNotice{W1, WM_HOTKEYLOST, 0}, TNotice{W1, WM_HOTKEYLOST, 1},
                                     TNotice{W1, WM_HOTKEYLOST, 2}));
    // Told once: a second going away finds nothing more to lose.
    notices.clear();
    EXPECT_THAT(keys.R.Gone(notices), IsEmpty());
    EXPECT_THAT(notices, IsEmpty());
    EXPECT_THAT(keys.R.Wanted(), IsEmpty());
    EXPECT_EQ(keys.R.Pressed("insert"), nullptr);

    // The window was told its identifiers are free: a new request for one
    // replaces the waiting key.
    ASSERT_TRUE(keys.R.Add(W1, 2, MOD_SHIFT, VkDelete, "SHIFT+Delete"));
    EXPECT_THAT(keys.WantedIds(), ElementsAre("shift+delete"));

    EXPECT_TRUE(keys.R.Back());
    EXPECT_THAT(keys.WantedIds(), ElementsAre("f2", "insert", "shift+delete"));
    EXPECT_FALSE(keys.R.Back());
    // The new portal binds F2 and the new key, not Insert: F2 is back,
    // Insert ends without a second WM_HOTKEYLOST.
    const auto settled = keys.Bind({"f2", "shift+delete"});
    EXPECT_EQ(JoinedTriggers(settled.Back), "F2");
    EXPECT_EQ(JoinedTriggers(settled.Left), "Insert");
    EXPECT_THAT(settled.Notices, ElementsAre(TNotice{W1, WM_HOTKEYREGAINED, 0}));
    EXPECT_TRUE(settled.Holds);
}

TEST(PortalRegistrations, GivingBackAndReRegisteringFollowsTheWindowAndTheTicket) {
    TThreeKeys keys;
    const std::uint64_t old = keys.R.Pressed("insert")->Ticket;
    EXPECT_EQ(keys.R.Remove(W1, 1), std::optional<bool>(true));
    EXPECT_EQ(keys.R.Remove(W1, 1), std::nullopt);
    // Registered again under the same window and identifier: a new ticket, so
    // a press queued for the old one finds nothing.
    ASSERT_TRUE(keys.R.Add(W1, 1, 0, VkInsert, "Insert"));
    EXPECT_EQ(keys.R.ByTicket(old), nullptr);
    EXPECT_NE(keys.R.Pressed("insert")->Ticket, old);
    // A key lost with the portal is given back as not held.
    std::vector<TNotice> notices;
    keys.R.Gone(notices);
    EXPECT_EQ(keys.R.Remove(W1, 0), std::optional<bool>(false));
    // A window deallocated takes its registrations and descriptions along.
    EXPECT_EQ(keys.R.RemoveWindow(W1), 2U);
    EXPECT_TRUE(keys.R.Empty());
    ASSERT_TRUE(keys.R.Add(W1, 1, 0, VkInsert, "Insert"));
    EXPECT_EQ(keys.R.Wanted().at(0).Description, "Insert");
    // The connection lost: every key ends, each window told.
    EXPECT_THAT(keys.R.LoseAll(), ElementsAre(TNotice{W1, WM_HOTKEYLOST, 1}));
    EXPECT_TRUE(keys.R.Empty());
}

} // namespace
} // namespace quillet::platform::portal
