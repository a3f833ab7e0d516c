// The X11 backend on its own, under a private X server ($DISPLAY), with a
// second connection acting as another program.
#include "platform/Exceptions.h"
#include "platform/hotkeys/HotKeyKeys.h"
#include "platform/hotkeys/x11/X11HotKeyBackend.h"
#include "testing/AbsentDisplay.h"
#include "testing/ExceptionHandlerScope.h"
#include "testing/Keysyms.h"
#include "testing/PumpUntil.h"
#include "testing/XClient.h"
#include "testing/XDisplay.h"
#include "testing/XServer.h"

#include <X11/keysym.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace quillet::platform {
namespace {

using quillet::testing::PumpUntil;
using quillet::testing::TExceptionHandlerScope;
using quillet::testing::TXClient;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

using namespace quillet::testing::keysyms;

TEST(X11KeysymTest, VirtualKeysMapToTheirKeysyms) {
    struct TCase {
        UINT VirtualKey;
        std::uint32_t Keysym;
    };
    const std::vector<TCase> cases{
        {0x03, XK_Cancel},
        {0x08, XK_BackSpace},
        {0x09, XK_Tab},
        {0x0C, XK_Clear},
        {0x0D, XK_Return},
        {0x13, XK_Pause},
        {0x14, XK_Caps_Lock},
        {0x1B, XK_Escape},
        {0x20, XK_space},
        {0x21, XK_Prior},
        {0x22, XK_Next},
        {0x23, XK_End},
        {0x24, XK_Home},
        {0x25, XK_Left},
        {0x26, XK_Up},
        {0x27, XK_Right},
        {0x28, XK_Down},
        {0x29, XK_Select},
        {0x2B, XK_Execute},
        {0x2C, XK_Print},
        {0x2D, XK_Insert},
        {0x2E, XK_Delete},
        {0x2F, XK_Help},
        {0x30, XK_0},
        {0x35, XK_5},
        {0x39, XK_9},
        {0x41, XK_a},
        {0x4D, XK_m},
        {0x5A, XK_z},
        {0x5D, XK_Menu},
        {0x60, XK_KP_0},
        {0x69, XK_KP_9},
        {0x6A, XK_KP_Multiply},
        {0x6B, XK_KP_Add},
        {0x6C, XK_KP_Separator},
        {0x6D, XK_KP_Subtract},
        {0x6E, XK_KP_Decimal},
        {0x6F, XK_KP_Divide},
        {0x70, XK_F1},
        {0x71, XK_F2},
        {0x7B, XK_F12},
        {0x87, XK_F24},
        {0x90, XK_Num_Lock},
        {0x91, XK_Scroll_Lock},
        // Not a key the component can name.
        {0x00, 0},
        {0x2A, 0},
        {0x5B, 0},
        {0x88, 0},
        {0xFF, 0},
    };
    for (const TCase& t : cases) {
        const THotKeyKey* key = FindHotKeyKey(t.VirtualKey);
        EXPECT_EQ(key != nullptr ? key->Keysym : 0U, t.Keysym) << std::hex << t.VirtualKey;
    }
}

TEST(X11NoDisplayTest, EveryRequestIsRefusedAndAtMostOneLineIsWritten) {
    const testing::TAbsentDisplay absent;
    ASSERT_FALSE(absent.Name().empty());
    ::testing::internal::CaptureStderr();
    {
        TX11HotKeyBackend backend(absent.Name().c_str());
        EXPECT_FALSE(backend.Connected());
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

class X11BackendTest : public ::testing::Test {
protected:
    void SetUp() override {
        QUILLET_SKIP_WITHOUT_X_DISPLAY();
        ASSERT_TRUE(other.Connected());
        ASSERT_TRUE(backend.Connected());
        window = backend.AllocateWindow([this](TMessage& m) { received.push_back(m); });
    }
    void TearDown() override { backend.DeallocateWindow(window); }

    TXClient other;
    TX11HotKeyBackend backend;
    HWND window = nullptr;
    std::vector<TMessage> received;
};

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

// A key held down repeats (the server's auto-repeat, as a keyboard's); the
// hot key fires once for it, and once for each separate press.
TEST_F(X11BackendTest, HeldKeyIsOnePressAndSeparatePressesCountEach) {
    const auto hold = [this](xcb_keycode_t key) {
        other.KeyDown(key);
        static_cast<void>(PumpUntil(
            backend, [] { return false; }, std::chrono::milliseconds(1500)));
        other.KeyUp(key);
        other.Sync();
    };
    // The server repeats a held key here: a key nobody grabs, held in the
    // other client's window, arrives there many times.
    other.FocusOwnWindow();
    const xcb_keycode_t a = other.KeycodeOf(KeysymA);
    static_cast<void>(other.TakeKeyPresses());
    hold(a);
    ASSERT_GT(std::ranges::count(other.TakeKeyPresses(), a), 3) << "no auto-repeat to test with";

    ASSERT_TRUE(backend.RegisterHotKey(window, 5, 0, 0x71));
    ASSERT_TRUE(backend.RegisterHotKey(window, 6, 0, 0x72));
    const xcb_keycode_t f2 = other.KeycodeOf(KeysymF2);
    const xcb_keycode_t f3 = other.KeycodeOf(KeysymF3);
    const auto count = [this](WPARAM id) {
        return std::ranges::count_if(received, [id](const TMessage& m) { return m.WParam == id; });
    };
    // The server sends events in order: whatever the held F2 made has arrived
    // once the F3 pressed after it has.
    const auto barrier = [&] {
        other.Type(f3);
        const auto seen = count(6);
        ASSERT_TRUE(PumpUntil(backend, [&] { return count(6) > seen; })) << "no F3";
    };
    hold(f2);
    ASSERT_NO_FATAL_FAILURE(barrier());
    EXPECT_EQ(count(5), 1) << "a held F2 fired more than once";
    // Each separate press counts (two read in one turn would wait in the
    // queue as one: a key waits there at most once).
    other.Type(f2);
    ASSERT_NO_FATAL_FAILURE(barrier());
    other.Type(f2);
    ASSERT_NO_FATAL_FAILURE(barrier());
    EXPECT_EQ(count(5), 3);
}

// A key that was already down when the grab first sees it is no new press:
// Shift+Insert is not the hot key, and Insert repeating once Shift is let go
// is that same press still.
TEST_F(X11BackendTest, KeyAlreadyDownWhenItsGrabFirstSeesItIsNoPress) {
    ASSERT_TRUE(backend.RegisterHotKey(window, 1, 0, 0x2D));
    ASSERT_TRUE(backend.RegisterHotKey(window, 2, 0, 0x71));
    other.FocusOwnWindow();
    static_cast<void>(other.TakeKeyPresses());
    const xcb_keycode_t shift = other.KeycodeOf(KeysymShiftL);
    const xcb_keycode_t insert = other.KeycodeOf(KeysymInsert);
    const auto hold = [this](std::chrono::milliseconds time) {
        static_cast<void>(PumpUntil(
            backend, [] { return false; }, time));
    };
    other.KeyDown(shift);
    other.KeyDown(insert);
    hold(std::chrono::milliseconds(1200));
    other.KeyUp(shift);
    hold(std::chrono::milliseconds(1200));
    other.KeyUp(insert);
    other.Sync();
    // Shift+Insert went to the focused window, repeating as it was held.
    ASSERT_GT(std::ranges::count(other.TakeKeyPresses(), insert), 3) << "no auto-repeat";

    // Whatever the held key caused has come once F2 pressed after it has.
    const auto countOf = [this](WPARAM id) {
        return std::ranges::count(received, id, &TMessage::WParam);
    };
    other.Type(other.KeycodeOf(KeysymF2));
    ASSERT_TRUE(PumpUntil(backend, [&] { return countOf(2) == 1; }));
    EXPECT_EQ(countOf(1), 0) << "the held key counted as a press";
    other.Type(insert);
    EXPECT_TRUE(PumpUntil(backend, [&] { return countOf(1) == 1; })) << "a new press";
}

// The keypad's Insert and Delete are Insert and Delete while Num Lock is off,
// as for Windows' hot keys; with Num Lock on they are digits and go to the
// focused window.
TEST_F(X11BackendTest, KeypadInsertAndDeleteAreTheKeysWhileNumLockIsOff) {
    ASSERT_TRUE(backend.RegisterHotKey(window, 1, 0, 0x2D));
    ASSERT_TRUE(backend.RegisterHotKey(window, 2, 0, 0x2E));
    const xcb_keycode_t keypadInsert = other.KeycodeOf(KeysymKeypadInsert);
    const xcb_keycode_t keypadDelete = other.KeycodeOf(KeysymKeypadDelete);
    ASSERT_NE(keypadInsert, 0);
    ASSERT_NE(keypadDelete, 0);
    const std::uint16_t numMask = other.ModifierMaskOf(KeysymNumLock);
    ASSERT_NE(numMask, 0);
    ASSERT_EQ(other.ModifierState() & numMask, 0) << "Num Lock is on";
    other.FocusOwnWindow();
    static_cast<void>(other.TakeKeyPresses());

    other.Type(keypadInsert);
    other.Type(keypadDelete);
    ASSERT_TRUE(PumpUntil(backend, [this] { return received.size() >= 2; }));
    EXPECT_EQ(received[0].WParam, 1u);
    EXPECT_EQ(received[1].WParam, 2u);

    const xcb_keycode_t numLock = other.KeycodeOf(KeysymNumLock);
    other.Type(numLock);
    other.Type(keypadInsert);
    other.Type(keypadDelete);
    other.Type(numLock); // off again, for the tests that follow
    other.Sync();
    EXPECT_EQ(other.ModifierState() & numMask, 0);
    EXPECT_THAT(other.TakeKeyPresses(), Contains(keypadDelete)) << "the digits were taken";
    // And no hot key: the next Insert is the third message.
    other.Type(other.KeycodeOf(KeysymInsert));
    ASSERT_TRUE(PumpUntil(backend, [this] { return received.size() >= 3; }));
    EXPECT_EQ(received.size(), 3u);
    EXPECT_EQ(received[2].WParam, 1u);
}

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
    EXPECT_TRUE(backend.RegisterHotKey(second, 1, MOD_SHIFT, 0x71));
    EXPECT_FALSE(backend.UnregisterHotKey(window, 2));
    EXPECT_FALSE(backend.RegisterHotKey(window, 3, 0, 0x88)); // no such key
    EXPECT_TRUE(backend.UnregisterHotKey(window, 1));
    EXPECT_FALSE(backend.UnregisterHotKey(window, 1));
    EXPECT_TRUE(other.Grab(0, other.KeycodeOf(KeysymF2)));
    other.Ungrab(0, other.KeycodeOf(KeysymF2));

    // Releasing a window gives back what it holds.
    backend.DeallocateWindow(second);
    EXPECT_TRUE(other.Grab(XCB_MOD_MASK_SHIFT, other.KeycodeOf(KeysymF2)));
    other.Ungrab(XCB_MOD_MASK_SHIFT, other.KeycodeOf(KeysymF2));
}

TEST_F(X11BackendTest, ExceptionOfTheWindowProcedureGoesToTheHandler) {
    const TExceptionHandlerScope handled;
    HWND throwing = backend.AllocateWindow([](TMessage&) { throw EListError(4); });
    ASSERT_TRUE(backend.RegisterHotKey(throwing, 4, 0, 0x71));
    other.Type(other.KeycodeOf(KeysymF2));
    const bool reached = PumpUntil(backend, [&] { return !handled.Messages().empty(); });
    backend.DeallocateWindow(throwing);
    ASSERT_TRUE(reached);
    EXPECT_THAT(handled.Messages(), ElementsAre("List index out of bounds (4)"));
}

// Two presses read in one turn are delivered after it: the first one's
// procedure gives the second key back, and the press already read for it is
// dropped, as a press of a key no longer held.
TEST_F(X11BackendTest, APressReadBeforeItsKeyWasGivenBackIsDropped) {
    std::vector<WPARAM> ids;
    HWND giving = backend.AllocateWindow([&](TMessage& m) {
        ids.push_back(m.WParam);
        if (m.WParam == 1) {
            EXPECT_TRUE(backend.UnregisterHotKey(giving, 2));
        }
    });
    ASSERT_TRUE(backend.RegisterHotKey(giving, 1, 0, 0x71));
    ASSERT_TRUE(backend.RegisterHotKey(giving, 2, 0, 0x2D));
    ASSERT_TRUE(backend.RegisterHotKey(giving, 3, 0, 0x72));
    other.Type(other.KeycodeOf(KeysymF2));
    other.Type(other.KeycodeOf(KeysymInsert));
    other.Sync();
    // The barrier: a later press that must arrive.
    other.Type(other.KeycodeOf(KeysymF3));
    const bool reached = PumpUntil(backend, [&] { return std::ranges::count(ids, 3u) > 0; });
    backend.DeallocateWindow(giving);
    ASSERT_TRUE(reached);
    EXPECT_THAT(ids, ElementsAre(1u, 3u));
}

// A key press with Caps Lock and Num Lock on is still the hot key.
TEST_F(X11BackendTest, LockModifiersDoNotBreakAHotKey) {
    ASSERT_TRUE(backend.RegisterHotKey(window, 1, 0, 0x71));
    ASSERT_TRUE(backend.RegisterHotKey(window, 2, MOD_CONTROL, 0x2E));
    const xcb_keycode_t numLock = other.KeycodeOf(KeysymNumLock);
    const xcb_keycode_t capsLock = other.KeycodeOf(KeysymCapsLock);
    const std::uint16_t numMask = other.ModifierMaskOf(KeysymNumLock);
    ASSERT_NE(numMask, 0);
    other.Type(numLock);
    other.Type(capsLock);
    other.Sync();
    const std::uint16_t state = other.ModifierState();
    EXPECT_NE(state & numMask, 0) << "Num Lock is not on";
    EXPECT_NE(state & XCB_MOD_MASK_LOCK, 0) << "Caps Lock is not on";

    other.Type(other.KeycodeOf(KeysymF2));
    const bool first = PumpUntil(backend, [&] { return received.size() >= 1; });
    other.Type(other.KeycodeOf(KeysymDelete), {other.KeycodeOf(KeysymControlL)});
    const bool second = PumpUntil(backend, [&] { return received.size() >= 2; });

    other.Type(numLock); // off again, for the tests that follow
    other.Type(capsLock);
    other.Sync();
    EXPECT_EQ(other.ModifierState() & (numMask | XCB_MOD_MASK_LOCK), 0);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(received[0].WParam, 1u);
    EXPECT_EQ(received[1].WParam, 2u);
}

// Another client holds one of the grabs a registration needs (the key with
// Caps Lock): the request is refused and the grabs it made are given back.
TEST_F(X11BackendTest, RefusedGrabIsRolledBack) {
    const xcb_keycode_t f5 = other.KeycodeOf(KeysymF5);
    const std::uint16_t numMask = other.ModifierMaskOf(KeysymNumLock);
    ASSERT_TRUE(other.Grab(XCB_MOD_MASK_LOCK, f5));
    EXPECT_FALSE(backend.RegisterHotKey(window, 1, 0, 0x74));
    TXClient third;
    for (const std::uint16_t mask : {std::uint16_t{0}, numMask}) {
        EXPECT_TRUE(third.Grab(mask, f5)) << mask;
        third.Ungrab(mask, f5);
    }
    other.Ungrab(XCB_MOD_MASK_LOCK, f5);
    // The key is free now, and the same request is granted.
    EXPECT_TRUE(backend.RegisterHotKey(window, 1, 0, 0x74));
}

// The connection breaks (the server goes away): every registration ends, each
// window hears of its own, and stderr gets one line.
TEST_F(X11BackendTest, LostConnectionEndsTheRegistrationsAndSaysSoOnce) {
    HWND second = backend.AllocateWindow([this](TMessage& m) { received.push_back(m); });
    ASSERT_TRUE(backend.RegisterHotKey(window, 3, 0, 0x71));
    ASSERT_TRUE(backend.RegisterHotKey(second, 4, MOD_SHIFT, 0x71));
    ::testing::internal::CaptureStderr();
    ASSERT_EQ(shutdown(backend.EventDescriptor(), SHUT_RDWR), 0);
    backend.DispatchPending();
    backend.DispatchPending();
    EXPECT_FALSE(backend.RegisterHotKey(window, 5, 0, 0x72));
    EXPECT_FALSE(backend.UnregisterHotKey(window, 3));
    backend.DeallocateWindow(second);
    const std::string written = ::testing::internal::GetCapturedStderr();

    EXPECT_FALSE(backend.Connected());
    EXPECT_EQ(backend.EventDescriptor(), -1);
    ASSERT_EQ(received.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(received[i].Msg, WM_HOTKEYLOST) << i;
        EXPECT_EQ(received[i].WParam, 3u + i) << i;
    }
    EXPECT_EQ(std::count(written.begin(), written.end(), '\n'), 1) << written;
    EXPECT_THAT(written, HasSubstr("lost"));
}

class X11KeyboardMappingTest : public X11BackendTest {
protected:
    void SetUp() override {
        X11BackendTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        oldKeycode = other.KeycodeOf(KeysymF2);
        newKeycode = other.UnusedKeycode();
        ASSERT_NE(oldKeycode, 0);
        ASSERT_NE(newKeycode, 0);
        oldKeysyms = other.KeysymsOf(oldKeycode);
        newKeysyms = other.KeysymsOf(newKeycode);
    }
    void TearDown() override {
        if (oldKeycode != 0 && newKeycode != 0) {
            other.SetKeysyms(oldKeycode, oldKeysyms);
            other.SetKeysyms(newKeycode, newKeysyms);
        }
        X11BackendTest::TearDown();
    }

    // F2 leaves its key for a key that had no symbol.
    void MoveF2() {
        std::vector<xcb_keysym_t> f2(oldKeysyms.size(), 0);
        f2[0] = KeysymF2;
        other.SetKeysyms(newKeycode, f2);
        other.SetKeysyms(oldKeycode, std::vector<xcb_keysym_t>(oldKeysyms.size(), 0));
    }

    xcb_keycode_t oldKeycode = 0;
    xcb_keycode_t newKeycode = 0;
    std::vector<xcb_keysym_t> oldKeysyms;
    std::vector<xcb_keysym_t> newKeysyms;
};

TEST_F(X11KeyboardMappingTest, HotKeyFollowsItsKeysymToTheNewKeycode) {
    ASSERT_TRUE(backend.RegisterHotKey(window, 1, 0, 0x74)); // F5, unchanged
    ASSERT_TRUE(backend.RegisterHotKey(window, 2, 0, 0x71)); // F2, moves
    const std::uint64_t regrabs = backend.RegrabCount();
    MoveF2();
    ASSERT_TRUE(PumpUntil(backend, [&] { return backend.RegrabCount() > regrabs; }));
    // The two notifications (one per changed key) were followed in at most
    // two batches, not one per notification kind.
    EXPECT_LE(backend.RegrabCount() - regrabs, 2u);

    other.FocusOwnWindow();
    other.Type(newKeycode);
    ASSERT_TRUE(PumpUntil(backend, [&] { return !received.empty(); }));
    EXPECT_EQ(received[0].WParam, 2u);
    EXPECT_THAT(other.TakeKeyPresses(), Not(Contains(newKeycode)));
}

TEST_F(X11KeyboardMappingTest, UnchangedMappingGrabsNothingAgain) {
    ASSERT_TRUE(backend.RegisterHotKey(window, 1, 0, 0x71));
    // Registering waited for replies, so notifications of earlier changes
    // (an earlier test's restoring) are read by now; follow them first.
    backend.DispatchPending();
    const std::uint64_t regrabs = backend.RegrabCount();
    const std::uint64_t requests = backend.RequestCount();
    other.SetKeysyms(oldKeycode, oldKeysyms); // a notification, but nothing changes
    ASSERT_TRUE(PumpUntil(backend, [&] { return backend.RequestCount() > requests; }));
    EXPECT_EQ(backend.RegrabCount(), regrabs);
    EXPECT_EQ(backend.RequestCount() - requests, 2u); // reading the two maps, no grab
    other.Type(oldKeycode);
    ASSERT_TRUE(PumpUntil(backend, [&] { return !received.empty(); }));
}

// F2 on a second keycode (as `xmodmap -e "keycode N = F2"` makes it) that
// another program holds.
class X11SharedKeyTest : public X11KeyboardMappingTest {
protected:
    void SetUp() override {
        X11KeyboardMappingTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        ASSERT_TRUE(other.Grab(0, newKeycode));
        other.FocusOwnWindow();
    }
    void TearDown() override {
        other.Ungrab(0, newKeycode);
        X11KeyboardMappingTest::TearDown();
    }

    void MapF2To(xcb_keycode_t keycode) {
        std::vector<xcb_keysym_t> f2(oldKeysyms.size(), 0);
        f2[0] = KeysymF2;
        other.SetKeysyms(keycode, f2);
    }
    void UnmapF2From(xcb_keycode_t keycode) {
        other.SetKeysyms(keycode, std::vector<xcb_keysym_t>(oldKeysyms.size(), 0));
    }
    // How many messages `msg` the window received.
    [[nodiscard]] std::size_t Count(UINT msg) const {
        return static_cast<std::size_t>(
            std::ranges::count(received, msg, [](const TMessage& m) { return m.Msg; }));
    }
    // Types the key `keycode` and waits until the window has received `n` WM_HOTKEY.
    bool TypeUntilHotKeys(xcb_keycode_t keycode, std::size_t n) {
        other.Type(keycode);
        return PumpUntil(backend, [&] { return Count(WM_HOTKEY) >= n; });
    }
};

// Registered while the other keycode is held: the free keycode is grabbed and
// works, and stderr says once which keycode is missing.
TEST_F(X11SharedKeyTest, AKeyHeldInPartAtRegistrationIsGrabbedWhereFreeAndSaidOnce) {
    MapF2To(newKeycode);
    backend.DispatchPending(); // the backend knows the new keycode (as at start-up)
    ::testing::internal::CaptureStderr();
    const bool granted = backend.RegisterHotKey(window, 1, 0, 0x71);
    backend.DispatchPending();
    const std::string written = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(granted);
    EXPECT_EQ(std::count(written.begin(), written.end(), '\n'), 1) << written;
    EXPECT_THAT(written, HasSubstr("F2 works only in part"));
    EXPECT_THAT(written, HasSubstr("keycode " + std::to_string(newKeycode) + ";"));
    ASSERT_TRUE(TypeUntilHotKeys(oldKeycode, 1));
    EXPECT_EQ(received.back().WParam, 1u);
    EXPECT_THAT(other.TakeKeyPresses(), Not(Contains(oldKeycode)));
}

// The keyboard changes while the key is held: the second keycode being held
// elsewhere keeps the first; losing the first loses the key (said, and told to
// the window); the key comes back once its keycode is free again.
TEST_F(X11SharedKeyTest, AKeyFollowsPartLossAndReturnAcrossMappingChanges) {
    ASSERT_TRUE(backend.RegisterHotKey(window, 4, 0, 0x71));
    backend.DispatchPending();
    ::testing::internal::CaptureStderr();

    // A second keycode for F2, held by the other program.
    const std::uint64_t requests = backend.RequestCount();
    MapF2To(newKeycode);
    const bool followed = PumpUntil(backend, [&] { return backend.RequestCount() > requests; });
    const bool stillWorks = TypeUntilHotKeys(oldKeycode, 1);

    // F2 leaves its own keycode: only the held one makes it now.
    UnmapF2From(oldKeycode);
    const bool lost = PumpUntil(backend, [&] { return Count(WM_HOTKEYLOST) >= 1; });
    const std::vector<TMessage> afterLoss = received;

    // The other program lets it go; the first press finds it free, the next
    // one is the hot key.
    other.Ungrab(0, newKeycode);
    other.Type(newKeycode);
    const bool regained = PumpUntil(backend, [&] { return Count(WM_HOTKEYREGAINED) >= 1; });
    const bool worksAgain = TypeUntilHotKeys(newKeycode, 2);
    const std::string written = ::testing::internal::GetCapturedStderr();

    ASSERT_TRUE(followed);
    ASSERT_TRUE(stillWorks) << written;
    ASSERT_TRUE(lost) << written;
    ASSERT_EQ(afterLoss.size(), 2u);
    EXPECT_EQ(afterLoss[1].Msg, WM_HOTKEYLOST);
    EXPECT_EQ(afterLoss[1].WParam, 4u);
    ASSERT_TRUE(regained) << written;
    ASSERT_TRUE(worksAgain) << written;
    EXPECT_EQ(received.back().WParam, 4u);
    const std::vector<std::string> expected{
        "F2 works only in part: another program holds the key with keycode " +
            std::to_string(newKeycode),
        "F2 no longer works: another program holds every key that makes it",
        "F2 works again",
    };
    EXPECT_EQ(std::count(written.begin(), written.end(), '\n'), 3) << written;
    for (const std::string& line : expected) {
        EXPECT_THAT(written, HasSubstr(line));
    }
}

// A display of two screens: a press made while a window of the second screen
// has the focus is the hot key, as on the first.
TEST(X11ScreensTest, KeysWorkWhileEitherScreenHasTheFocus) {
    QUILLET_SKIP_WITHOUT_X_DISPLAY(); // the suite's X tools are there
    const testing::TXServer server({"640x480x24", "640x480x24"});
    ASSERT_FALSE(server.Name().empty()) << "Xvfb did not start";
    TX11HotKeyBackend backend(server.Screen(0).c_str());
    ASSERT_TRUE(backend.Connected());
    std::vector<TMessage> received;
    HWND window = backend.AllocateWindow([&](TMessage& m) { received.push_back(m); });
    ASSERT_TRUE(backend.RegisterHotKey(window, 2, 0, 0x2D));
    for (const int screen : {1, 0}) {
        TXClient user(server.Screen(screen).c_str());
        ASSERT_TRUE(user.Connected());
        user.FocusOwnWindow();
        const std::size_t before = received.size();
        user.Type(user.KeycodeOf(KeysymInsert));
        EXPECT_TRUE(PumpUntil(backend, [&] { return received.size() > before; }))
            << "screen " << screen;
        EXPECT_THAT(user.TakeKeyPresses(), Not(Contains(user.KeycodeOf(KeysymInsert))))
            << "screen " << screen;
    }
    backend.DeallocateWindow(window);
}

} // namespace
} // namespace quillet::platform
