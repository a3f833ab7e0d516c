// The fake backend stands in for the system in the component's tests; these
// checks pin down the answers those tests rely on.
#include "platform/Exceptions.h"
#include "testing/ExceptionHandlerScope.h"
#include "testing/HotKeyBackend_fake.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace quillet::platform {
namespace {

using ::testing::ElementsAre;

// Fixture that installs the fake for the length of one test. Members are built in declaration
// order, so scope must stay above fake, which refers into it.
class FakeBackendTest : public ::testing::Test {
protected:
    TFakeHotKeyBackendScope scope;
    TFakeHotKeyBackend& fake = scope.Fake();
    std::vector<TMessage> received;
    // Each window made here appends a copy of what it receives to the shared received list, so
    // messages of several windows would mix in arrival order.
    HWND Window() {
        return AllocateHWnd([this](TMessage& m) { received.push_back(m); });
    }
};

TEST_F(FakeBackendTest, ServesTheFreeCallsWhileInstalled) {
    EXPECT_EQ(&CurrentHotKeyBackend(), &fake);
    HWND w = Window();
    // The modifiers are logged as their combined bits: MOD_CONTROL (2) | MOD_SHIFT (4) gives the
    // 0x6 expected below.
    EXPECT_TRUE(RegisterHotKey(w, 3, MOD_CONTROL | MOD_SHIFT, 0x41));
    EXPECT_TRUE(UnregisterHotKey(w, 3));
    // The identifier was given up one line earlier, so the repeat fails, yet it is still logged,
    // with =0.
    EXPECT_FALSE(UnregisterHotKey(w, 3));
    EXPECT_EQ(DefWindowProc(w, 0x10, 0, 0), TFakeHotKeyBackend::DefWindowProcResult);
    DeallocateHWnd(w);
    EXPECT_THAT(fake.Log(),
                ElementsAre("Allocate(w1)", "Register(w1,3,0x6,0x41)=1", "Unregister(w1,3)=1",
                            "Unregister(w1,3)=0", "DefWindowProc(w1,0x10)", "Deallocate(w1)"));
}

TEST_F(FakeBackendTest, GrantsEachCombinationAndIdentifierOnce) {
    HWND a = Window();
    HWND b = Window();
    struct TCase {
        HWND Window;
        int Id;
        UINT Modifiers;
        UINT Key;
        bool Granted;
    };
    // Order matters, since each row runs against what earlier rows registered. Key 0x71 is granted
    // to a twice because the modifiers differ (none, then MOD_ALT), which leaves a with
    // identifiers 0 and 1.
    const std::vector<TCase> cases{
        {a, 0, 0, 0x71, true},        {b, 0, 0, 0x71, false}, // held by a
        {a, 0, 0, 0x72, false},                               // a holds identifier 0
        {a, 1, MOD_ALT, 0x71, true},  {b, 0, 0, 0x00, false}, // no key
        {nullptr, 5, 0, 0x73, false},                         // no window
    };
    for (const TCase& t : cases) {
        EXPECT_EQ(RegisterHotKey(t.Window, t.Id, t.Modifiers, t.Key), t.Granted)
            << fake.WindowName(t.Window) << " " << t.Id << " " << t.Key;
    }
    // No window of the test holds this combination, yet b is refused it.
    fake.HoldElsewhere(MOD_WIN, 0x41);
    EXPECT_FALSE(RegisterHotKey(b, 2, MOD_WIN, 0x41));
    // The refusal is used up by one call: the same registration fails, then succeeds.
    fake.RefuseRegistrations(1);
    EXPECT_FALSE(RegisterHotKey(b, 2, 0, 0x42));
    EXPECT_TRUE(RegisterHotKey(b, 2, 0, 0x42));
    // A refused release must leave the key with b, which Held confirms.
    fake.RefuseUnregistrations(1);
    EXPECT_FALSE(UnregisterHotKey(b, 2));
    EXPECT_EQ(fake.Held(b, 2), (TFakeHotKeyBackend::TCombination{0, 0x42}));
    EXPECT_EQ(fake.HeldCount(a), 2u);
    // Releasing a window gives up its keys too: a's two go, and b's single one remains.
    DeallocateHWnd(a);
    EXPECT_EQ(fake.HeldCount(a), 0u);
    EXPECT_EQ(fake.HeldCount(), 1u);
    EXPECT_EQ(fake.LiveWindows(), 1u);
    DeallocateHWnd(b);
}

TEST_F(FakeBackendTest, PressReachesTheHolderWithIdentifierFlagsAndKey) {
    HWND w = Window();
    ASSERT_TRUE(RegisterHotKey(w, 7, MOD_CONTROL | MOD_ALT, 0x2D));
    // Modifiers must match exactly; the count of one message below also shows that this press
    // delivered nothing.
    EXPECT_FALSE(fake.Press(MOD_CONTROL, 0x2D));
    EXPECT_TRUE(fake.Press(MOD_CONTROL | MOD_ALT, 0x2D));
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].Msg, WM_HOTKEY);
    EXPECT_EQ(received[0].WParam, 7u);
    // The key is in the high word and the modifiers in the low one: 0x2D << 16 | MOD_ALT (1) |
    // MOD_CONTROL (2).
    EXPECT_EQ(received[0].LParam, 0x2D0003);
    DeallocateHWnd(w);
}

TEST_F(FakeBackendTest, ExceptionOfAWindowProcedureGoesToTheHandler) {
    const quillet::testing::TExceptionHandlerScope handled;
    HWND w = AllocateHWnd([](TMessage&) { throw EListError(9); });
    ASSERT_TRUE(RegisterHotKey(w, 9, 0, 0x70));
    EXPECT_NO_THROW(fake.Press(0, 0x70));
    EXPECT_THAT(handled.Messages(), ElementsAre("List index out of bounds (9)"));
    DeallocateHWnd(w);
}

TEST_F(FakeBackendTest, WindowMayReleaseItselfWhileHandlingAMessage) {
    HWND w = nullptr;
    int calls = 0;
    // Captures w by reference because the handle is assigned only after AllocateHWnd returns; the
    // press comes later, so the procedure sees the real value.
    w = AllocateHWnd([&](TMessage&) {
        ++calls;
        DeallocateHWnd(w);
    });
    ASSERT_TRUE(RegisterHotKey(w, 0, 0, 0x70));
    EXPECT_TRUE(fake.Press(0, 0x70));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(fake.LiveWindows(), 0u);
    // The key went away with its window, so a second press finds no holder.
    EXPECT_FALSE(fake.Press(0, 0x70));
}

} // namespace
} // namespace quillet::platform
