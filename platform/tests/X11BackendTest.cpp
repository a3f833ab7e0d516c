// The X11 backend on its own, under a private X server ($DISPLAY), with a
// second connection acting as another program.
#include "platform/Exceptions.h"
#include "platform/HotKeyBackend_x11.h"
#include "testing/Keysyms.h"
#include "testing/PumpUntil.h"
#include "testing/XClient.h"
#include "testing/XDisplay.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillet::platform {
namespace {

using quillet::testing::PumpUntil;
using quillet::testing::TXClient;
using ::testing::ElementsAre;

using namespace quillet::testing::keysyms;

// Each row pairs a virtual key with the X keysym that X11KeysymForVirtualKey must return, and a
// keysym of 0 means the key has no mapping. The table samples the ends of runs instead of every
// key: 0x70 to 0x87 is 23 steps, and so is 0xFFBE to 0xFFD5, so a constant offset fits both ends,
// while 0x88 just past the run must give 0. Letters map to the lower-case keysym, 0x41 to 0x61,
// and digits keep their value.
TEST(X11KeysymTest, VirtualKeysMapToTheirKeysyms) {
    struct TCase {
        UINT VirtualKey;
        std::uint32_t Keysym;
    };
    const std::vector<TCase> cases{
        {0x03, 0xFF69},
        {0x08, 0xFF08},
        {0x0D, 0xFF0D},
        {0x13, 0xFF13},
        {0x14, 0xFFE5},
        {0x20, 0x0020},
        {0x21, 0xFF55},
        {0x22, 0xFF56},
        {0x25, 0xFF51},
        {0x28, 0xFF54},
        {0x2B, 0xFF62},
        {0x2C, 0xFF61},
        {0x2D, 0xFF63},
        {0x2E, 0xFFFF},
        {0x2F, 0xFF6A},
        {0x30, 0x0030},
        {0x39, 0x0039},
        {0x41, 0x0061},
        {0x5A, 0x007A},
        {0x5D, 0xFF67},
        {0x60, 0xFFB0},
        {0x69, 0xFFB9},
        {0x6A, 0xFFAA},
        {0x6C, 0xFFAC},
        {0x6F, 0xFFAF},
        {0x70, 0xFFBE},
        {0x71, 0xFFBF},
        {0x87, 0xFFD5},
        {0x90, 0xFF7F},
        {0x91, 0xFF14},
        // Not a key the component can name.
        {0x00, 0},
        {0x2A, 0},
        {0x5B, 0},
        {0x88, 0},
        {0xFF, 0},
    };
    for (const TCase& t : cases) {
        EXPECT_EQ(X11KeysymForVirtualKey(t.VirtualKey), t.Keysym) << std::hex << t.VirtualKey;
    }
}

TEST(X11NoDisplayTest, EveryRequestIsRefusedAndAtMostOneLineIsWritten) {
    ::testing::internal::CaptureStderr();
    {
        // The inner block ends the backend's life while stderr is still captured, so a line
        // written by its destructor counts towards the limit too.
        TX11HotKeyBackend backend(":9876");
        EXPECT_FALSE(backend.Connected());
        // A window handle is handed out even without a connection; only the requests that need the
        // X server are refused.
        HWND window = backend.AllocateWindow([](TMessage&) {});
        EXPECT_NE(window, nullptr);
        EXPECT_FALSE(backend.RegisterHotKey(window, 0, 0, 0x71));
        EXPECT_FALSE(backend.UnregisterHotKey(window, 0));
        EXPECT_EQ(backend.EventDescriptor(), -1);
        backend.DispatchPending();
        backend.DeallocateWindow(window);
    }
    const std::string written = ::testing::internal::GetCapturedStderr();
    EXPECT_LE(std::count(written.begin(), written.end(), '\n'), 1) << written;
}

// Gives each test two separate X connections, the backend under test and a client that types or
// grabs keys from outside, plus one window whose messages are collected in received.
class X11BackendTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Both connections are members and so are already built when this runs. The skip has to
        // come before the assertions, or a machine without a display would report a failure.
        QUILLET_SKIP_WITHOUT_X_DISPLAY();
        ASSERT_TRUE(other.Connected());
        ASSERT_TRUE(backend.Connected());
        window = backend.AllocateWindow([this](TMessage& m) { received.push_back(m); });
    }
    // GoogleTest calls this even when SetUp skipped or failed, so window may still be null here.
    // Otherwise it removes the procedure, which captures this, before received is destroyed.
    void TearDown() override { backend.DeallocateWindow(window); }

    TXClient other;
    TX11HotKeyBackend backend;
    HWND window = nullptr;
    std::vector<TMessage> received;
};

// The last row shows the expected message: identifier 10, no modifiers and key 0x71 give a WParam
// of 10 and an LParam of 0x00710000, with the key in the high word and the modifiers in the low
// one.
TEST_F(X11BackendTest, PressBecomesWmHotKeyWithIdentifierFlagsAndKey) {
    struct TCase {
        int Id;
        UINT Modifiers;
        UINT VirtualKey;
        std::uint32_t Keysym;
        std::vector<std::uint32_t> Held;
    };
    const std::vector<TCase> cases{
        {7, MOD_CONTROL | MOD_SHIFT, 0x41, KeysymA, {KeysymControlL, KeysymShiftL}},
        {8, MOD_ALT, 0x72, KeysymF3, {KeysymAltL}},
        {9, MOD_WIN, 0x73, KeysymF4, {KeysymSuperL}},
        {10, 0, 0x71, KeysymF2, {}},
    };
    // All rows are registered before the first key is typed, so each press must pick its own
    // registration out of four.
    for (const TCase& t : cases) {
        ASSERT_TRUE(backend.RegisterHotKey(window, t.Id, t.Modifiers, t.VirtualKey)) << t.Id;
    }
    for (const TCase& t : cases) {
        received.clear();
        std::vector<xcb_keycode_t> held;
        for (std::uint32_t keysym : t.Held) {
            held.push_back(other.KeycodeOf(keysym));
        }
        const xcb_keycode_t key = other.KeycodeOf(t.Keysym);
        // The default branch passes exactly two held keys, so a row that lists a third needs a
        // branch of its own.
        switch (held.size()) {
        case 0:
            other.Type(key);
            break;
        case 1:
            other.Type(key, {held[0]});
            break;
        default:
            other.Type(key, {held[0], held[1]});
            break;
        }
        ASSERT_TRUE(PumpUntil(backend, [&] { return !received.empty(); })) << t.Id;
        ASSERT_EQ(received.size(), 1u) << t.Id;
        EXPECT_EQ(received[0].Msg, WM_HOTKEY);
        EXPECT_EQ(received[0].WParam, static_cast<WPARAM>(t.Id));
        EXPECT_EQ(received[0].LParam, static_cast<LPARAM>(t.Modifiers | (t.VirtualKey << 16)));
    }
}

// X matches the modifier state of a key grab exactly, so a hot key that should work whatever locks
// are on needs one grab for each subset of the lock modifiers. Num Lock and Scroll Lock count only
// if the server maps them to a modifier. With Num Lock mapped and Scroll Lock not, the shift is 1
// + 1 + 0 and 4 requests are expected; with both it is 8.
TEST_F(X11BackendTest, OneRegistrationGrabsEachKeycodeWithEveryLockCombination) {
    const int numLock = other.ModifierMaskOf(KeysymNumLock) != 0 ? 1 : 0;
    const int scrollLock = other.ModifierMaskOf(KeysymScrollLock) != 0 ? 1 : 0;
    const std::uint64_t before = backend.RequestCount();
    ASSERT_TRUE(backend.RegisterHotKey(window, 1, 0, 0x71));
    EXPECT_EQ(backend.RequestCount() - before, 1u << (1 + numLock + scrollLock));
}

TEST_F(X11BackendTest, SameProcessCannotHoldACombinationOrAnIdentifierTwice) {
    HWND second = backend.AllocateWindow([](TMessage&) {});
    EXPECT_TRUE(backend.RegisterHotKey(window, 1, 0, 0x71));
    EXPECT_FALSE(backend.RegisterHotKey(window, 1, 0, 0x72)); // identifier held
    EXPECT_FALSE(backend.RegisterHotKey(second, 1, 0, 0x71)); // combination held
    // Identifiers belong to a window, and the modifiers are part of the combination, so neither
    // the reused 1 nor the reused key 0x71 conflicts here.
    EXPECT_TRUE(backend.RegisterHotKey(second, 1, MOD_SHIFT, 0x71));
    EXPECT_FALSE(backend.UnregisterHotKey(window, 2));
    EXPECT_FALSE(backend.RegisterHotKey(window, 3, 0, 0x88)); // no such key
    EXPECT_TRUE(backend.UnregisterHotKey(window, 1));
    EXPECT_FALSE(backend.UnregisterHotKey(window, 1));
    // X refuses a grab that another client holds, so the success of this one proves that the
    // unregistration reached the server.
    EXPECT_TRUE(other.Grab(0, other.KeycodeOf(KeysymF2)));
    other.Ungrab(0, other.KeycodeOf(KeysymF2));

    // Releasing a window gives back what it holds.
    backend.DeallocateWindow(second);
    EXPECT_TRUE(other.Grab(XCB_MOD_MASK_SHIFT, other.KeycodeOf(KeysymF2)));
    other.Ungrab(XCB_MOD_MASK_SHIFT, other.KeycodeOf(KeysymF2));
}

TEST_F(X11BackendTest, ExceptionOfTheWindowProcedureGoesToTheHandler) {
    std::vector<std::string> handled;
    // The handler writes to the local vector handled, so it must be replaced before that vector
    // goes out of scope.
    const TExceptionHandler previous =
        SetExceptionHandler([&](std::exception_ptr e) { handled.push_back(ExceptionMessage(e)); });
    HWND throwing = backend.AllocateWindow([](TMessage&) { throw EListError(4); });
    ASSERT_TRUE(backend.RegisterHotKey(throwing, 4, 0, 0x71));
    other.Type(other.KeycodeOf(KeysymF2));
    // The result is stored and asserted later, because a failing ASSERT returns at once and would
    // skip the two cleanup calls below.
    const bool reached = PumpUntil(backend, [&] { return !handled.empty(); });
    SetExceptionHandler(previous);
    backend.DeallocateWindow(throwing);
    ASSERT_TRUE(reached);
    EXPECT_THAT(handled, ElementsAre("List index out of bounds (4)"));
}

} // namespace
} // namespace quillet::platform
