// The window table that the backends without windows of their own share, and
// the one packing of WM_HOTKEY's lParam.
#include "platform/hotkeys/HotKeyWindows.h"
#include "platform/Exceptions.h"
#include "testing/ExceptionHandlerScope.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace quillet::platform {
namespace {

using ::testing::ElementsAre;

TEST(HotKeyParamTest, FlagsInTheLowWordAndTheKeyInTheHighWord) {
    struct TCase {
        UINT Modifiers;
        UINT VirtualKey;
        LPARAM Packed;
    };
    const std::vector<TCase> cases{
        {0, 0x71, 0x710000},
        {MOD_CONTROL | MOD_ALT, 0x2D, 0x2D0003},
        {MOD_ALT | MOD_CONTROL | MOD_SHIFT | MOD_WIN, 0xFE, 0xFE000F},
    };
    for (const TCase& t : cases) {
        EXPECT_EQ(PackHotKeyParam(t.Modifiers, t.VirtualKey), t.Packed) << t.VirtualKey;
        EXPECT_EQ(UnpackHotKeyParam(t.Packed), (THotKeyParam{t.Modifiers, t.VirtualKey}));
    }
    // Only the two words count, as in the Windows message.
    EXPECT_EQ(UnpackHotKeyParam(static_cast<LPARAM>(0x7'0071'0002)), (THotKeyParam{2, 0x71}));
    const TMessage message = HotKeyMessage(5, MOD_SHIFT, 0x41);
    EXPECT_EQ(message.Msg, WM_HOTKEY);
    EXPECT_EQ(message.WParam, 5u);
    EXPECT_EQ(message.LParam, 0x410004);
}

class HotKeyWindowsTest : public ::testing::Test {
protected:
    THotKeyWindows windows;
    std::vector<std::string> calls;

    HWND Recording(const std::string& name) {
        return windows.Allocate([this, name](TMessage& m) {
            calls.push_back(name + ":" + std::to_string(m.Msg));
            m.Result = 1;
        });
    }
};

TEST_F(HotKeyWindowsTest, DeliversToItsWindowsOnlyAndNumbersThemInOrder) {
    HWND a = Recording("a");
    HWND b = Recording("b");
    EXPECT_EQ(windows.Number(a), 1);
    EXPECT_EQ(windows.Number(b), 2);
    TMessage message{10, 0, 0, 0};
    EXPECT_TRUE(windows.Deliver(b, message));
    EXPECT_EQ(message.Result, 1);
    EXPECT_TRUE(windows.Release(a));
    EXPECT_FALSE(windows.Release(a));
    EXPECT_FALSE(windows.Release(nullptr));
    EXPECT_FALSE(windows.Deliver(a, message));
    EXPECT_FALSE(windows.Contains(a));
    EXPECT_EQ(windows.Number(a), 0);
    EXPECT_EQ(windows.Count(), 1u);
    EXPECT_THAT(calls, ElementsAre("b:10"));
}

// A procedure that releases windows (its own and another) and delivers again
// from inside, as a nested event loop does: every record stays valid until the
// outermost delivery is over, and the released ones get nothing more.
TEST_F(HotKeyWindowsTest, WindowsReleasedDuringADeliveryOutliveIt) {
    HWND other = Recording("other");
    HWND self = nullptr;
    std::string captured = "alive";
    self = windows.Allocate([&, captured](TMessage& m) {
        calls.push_back("self:" + std::to_string(m.Msg));
        if (m.Msg == 1) {
            windows.Release(other);
            windows.Release(self);
            TMessage nested{2, 0, 0, 0};
            EXPECT_FALSE(windows.Deliver(other, nested));
            EXPECT_FALSE(windows.Deliver(self, nested));
            calls.push_back("still " + captured); // the procedure's captures live on
        }
    });
    TMessage first{1, 0, 0, 0};
    EXPECT_TRUE(windows.Deliver(self, first));
    EXPECT_EQ(windows.Count(), 0u);
    EXPECT_THAT(calls, ElementsAre("self:1", "still alive"));
}

// Handles are numbers that no table gives twice: a message for a window that
// has gone never reaches a window made after it, in this table or another.
TEST_F(HotKeyWindowsTest, HandlesAreNeverGivenTwice) {
    THotKeyWindows other;
    std::vector<HWND> seen;
    for (int round = 0; round < 3; ++round) {
        HWND mine = Recording("mine");
        HWND theirs = other.Allocate([](TMessage&) {});
        seen.push_back(mine);
        seen.push_back(theirs);
        windows.Release(mine);
        other.Release(theirs);
    }
    std::vector<HWND> unique = seen;
    std::ranges::sort(unique);
    EXPECT_EQ(std::ranges::unique(unique).begin(), unique.end());
    EXPECT_THAT(seen, ::testing::Not(::testing::Contains(nullptr)));
}

// What the events of one turn posted is delivered after it, in order; what
// lost its window or (for WM_HOTKEY) its registration meanwhile is dropped.
TEST_F(HotKeyWindowsTest, PostedMessagesAreDeliveredInOrderUnlessTheirWindowOrKeyHasGone) {
    HWND a = Recording("a");
    HWND b = Recording("b");
    HWND gone = Recording("gone");
    windows.Post(a, HotKeyMessage(1, 0, 0x71));
    windows.Post(b, HotKeyMessage(2, 0, 0x2D)); // its key is given back before delivery
    windows.Post(gone, HotKeyMessage(1, 0, 0x2E));
    windows.Post(b, TMessage{WM_HOTKEYLOST, 2, 0, 0}); // needs no registration
    windows.Post(a, HotKeyMessage(3, 0, 0x2E));
    windows.Release(gone);
    EXPECT_TRUE(calls.empty()); // nothing is delivered while posting
    EXPECT_EQ(windows.PostedCount(), 5u);
    std::vector<std::string> asked;
    windows.DeliverPosted([&](HWND window, int id, std::uint64_t) {
        asked.push_back(std::to_string(windows.Number(window)) + "/" + std::to_string(id));
        return id != 2;
    });
    EXPECT_THAT(calls, ElementsAre("a:786", "b:33554", "a:786"));
    EXPECT_THAT(asked, ElementsAre("1/1", "2/2", "0/1", "1/3"));
    EXPECT_EQ(windows.PostedCount(), 0u);
}

// A procedure that runs a nested loop delivers the rest of the queue from
// inside: each message once, in order, and the outer delivery ends with it.
TEST_F(HotKeyWindowsTest, ANestedDeliveryGoesOnWithTheSameQueue) {
    const auto registered = [](HWND, int, std::uint64_t) { return true; };
    HWND nesting = windows.Allocate([&](TMessage& m) {
        calls.push_back("nesting:" + std::to_string(m.WParam));
        if (m.WParam == 1) {
            windows.DeliverPosted(registered);
        }
    });
    for (int id = 1; id <= 3; ++id) {
        windows.Post(nesting, HotKeyMessage(id, 0, 0x71));
    }
    windows.DeliverPosted(registered);
    EXPECT_THAT(calls, ElementsAre("nesting:1", "nesting:2", "nesting:3"));
}

// Presses that carry their registration's ticket: one queued press per
// ticket between two deliveries (a flood stays one record), and a press whose
// registration was given back and made again (a new ticket) is dropped.
TEST_F(HotKeyWindowsTest, ATicketHoldsOneQueuedPressAndOutlivesNoRegistration) {
    HWND a = Recording("a");
    std::uint64_t retired = 0; // a ticket whose registration has gone
    const auto registered = [&](HWND, int, std::uint64_t ticket) { return ticket != retired; };
    for (int n = 0; n < 10'000; ++n) {
        windows.Post(a, HotKeyMessage(1, 0, 0x2D), 7);
    }
    windows.Post(a, HotKeyMessage(2, 0, 0x71), 8);
    windows.Post(a, TMessage{WM_HOTKEYLOST, 3, 0, 0}, 7); // not a press: never merged
    EXPECT_EQ(windows.PostedCount(), 3u);
    windows.DeliverPosted(registered);
    EXPECT_THAT(calls, ElementsAre("a:786", "a:786", "a:33554"));
    // Delivered: the next press of the key is queued again; its key given back
    // and registered again (ticket 9) before the delivery, it is dropped.
    windows.Post(a, HotKeyMessage(1, 0, 0x2D), 7);
    EXPECT_EQ(windows.PostedCount(), 1u);
    retired = 7;
    windows.DeliverPosted(registered);
    EXPECT_THAT(calls, ElementsAre("a:786", "a:786", "a:33554"));
}

TEST_F(HotKeyWindowsTest, ExceptionOfAProcedureGoesToTheHandler) {
    const quillet::testing::TExceptionHandlerScope handled;
    HWND w = windows.Allocate([](TMessage&) { throw EListError(3); });
    TMessage message{WM_HOTKEY, 0, 0, 0};
    EXPECT_TRUE(windows.Deliver(w, message));
    EXPECT_THAT(handled.Messages(), ElementsAre("List index out of bounds (3)"));
}

} // namespace
} // namespace quillet::platform
