// The window table that the backends without windows of their own share, and
// the one packing of WM_HOTKEY's lParam.
#include "platform/hotkeys/HotKeyWindows.h"
#include "platform/Exceptions.h"
#include "testing/ExceptionHandlerScope.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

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

TEST_F(HotKeyWindowsTest, ExceptionOfAProcedureGoesToTheHandler) {
    const quillet::testing::TExceptionHandlerScope handled;
    HWND w = windows.Allocate([](TMessage&) { throw EListError(3); });
    TMessage message{WM_HOTKEY, 0, 0, 0};
    EXPECT_TRUE(windows.Deliver(w, message));
    EXPECT_THAT(handled.Messages(), ElementsAre("List index out of bounds (3)"));
}

} // namespace
} // namespace quillet::platform
