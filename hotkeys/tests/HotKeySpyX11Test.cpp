// The component on the real X11 backend, under a private X server ($DISPLAY),
// with a second connection acting as another program.
#include "hotkeys/HotKeySpy.h"
#include "platform/hotkeys/x11/X11HotKeyBackend.h"
#include "testing/Keysyms.h"
#include "testing/PumpUntil.h"
#include "testing/XClient.h"
#include "testing/XDisplay.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

namespace quillet::hotkeys {
namespace {

using platform::TComponent;
using platform::TX11HotKeyBackend;
using quillet::testing::PumpUntil;
using quillet::testing::TXClient;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;

using namespace quillet::testing::keysyms;

class HotKeySpyX11Test : public ::testing::Test {
protected:
    void SetUp() override {
        QUILLET_SKIP_WITHOUT_X_DISPLAY();
        ASSERT_TRUE(other.Connected());
        ASSERT_TRUE(backend().Connected());
        installed.emplace(backend());
    }
    void TearDown() override {
        form.reset();
        installed.reset();
    }

    // One connection for the whole process, as a program has.
    static TX11HotKeyBackend& backend() {
        static TX11HotKeyBackend x11;
        return x11;
    }

    THotKeySpy& NewSpy(std::initializer_list<std::pair<TModifiers, TVirtKey>> keys) {
        auto* spy = new THotKeySpy(form.get());
        for (const auto& [modifiers, key] : keys) {
            THotKeyItem& item = spy->HotKeys().Add();
            item.SetModifiers(modifiers);
            item.SetVirtKey(key);
        }
        spy->Loaded();
        spy->OnHotKeys = [this](TObject*, std::uint16_t index) { reported.push_back(index); };
        return *spy;
    }

    bool WaitForReport(std::size_t count) {
        return PumpUntil(backend(), [&] { return reported.size() >= count; });
    }

    TXClient other;
    std::unique_ptr<TComponent> form = std::make_unique<TComponent>(nullptr);
    std::vector<int> reported;
    std::optional<platform::THotKeyBackendScope> installed;
};

TEST_F(HotKeySpyX11Test, PressReachesOnHotKeysWhileAnotherClientHasTheFocus) {
    THotKeySpy& spy = NewSpy({{{}, vkF2}, {{}, vkInsert}, {{moControl, moShift}, vkA}});
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(spy.HotKeys()[i].Registered()) << i;
    }
    other.FocusOwnWindow();
    // The focused client does receive keys that are not hot keys.
    const xcb_keycode_t f3 = other.KeycodeOf(KeysymF3);
    other.Type(f3);
    EXPECT_THAT(other.TakeKeyPresses(), Contains(f3));

    other.Type(other.KeycodeOf(KeysymInsert));
    ASSERT_TRUE(WaitForReport(1));
    other.Type(other.KeycodeOf(KeysymA),
               {other.KeycodeOf(KeysymControlL), other.KeycodeOf(KeysymShiftL)});
    ASSERT_TRUE(WaitForReport(2));
    other.Type(other.KeycodeOf(KeysymF2));
    ASSERT_TRUE(WaitForReport(3));
    EXPECT_THAT(reported, ElementsAre(1, 2, 0));

    const std::vector<xcb_keycode_t> seen = other.TakeKeyPresses();
    EXPECT_THAT(seen, Not(Contains(other.KeycodeOf(KeysymInsert))));
    EXPECT_THAT(seen, Not(Contains(other.KeycodeOf(KeysymF2))));
    EXPECT_THAT(seen, Not(Contains(other.KeycodeOf(KeysymA))));
}

TEST_F(HotKeySpyX11Test, CombinationHeldByAnotherClientIsRefusedAndStaysWithIt) {
    const xcb_keycode_t f5 = other.KeycodeOf(KeysymF5);
    ASSERT_TRUE(other.Grab(0, f5));
    THotKeySpy& spy = NewSpy({{{}, vkF5}, {{}, vkF2}});
    EXPECT_FALSE(spy.HotKeys()[0].Registered());
    EXPECT_TRUE(spy.HotKeys()[1].Registered());

    // What the refused request grabbed with the lock modifiers was given back.
    TXClient third;
    EXPECT_TRUE(third.Grab(XCB_MOD_MASK_LOCK, f5));

    other.Type(f5);
    EXPECT_THAT(other.TakeKeyPresses(), Contains(f5));
    other.Type(other.KeycodeOf(KeysymF2)); // a later hot key arrives, F5 never did
    ASSERT_TRUE(WaitForReport(1));
    EXPECT_THAT(reported, ElementsAre(1));
    other.Ungrab(0, f5);
}

TEST_F(HotKeySpyX11Test, AfterDestructionAnotherClientCanGrabEveryKeyItHeld) {
    NewSpy({{{}, vkF2}, {{}, vkInsert}, {{}, vkDelete}, {{moControl, moShift}, vkA}});
    const std::uint16_t numMask = other.ModifierMaskOf(KeysymNumLock);
    const std::vector<std::pair<std::uint16_t, std::uint32_t>> held{
        {0, KeysymF2},
        {0, KeysymInsert},
        {0, KeysymDelete},
        {XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT, KeysymA}};
    const std::vector<std::uint16_t> locks{0, XCB_MOD_MASK_LOCK, numMask,
                                           static_cast<std::uint16_t>(XCB_MOD_MASK_LOCK | numMask)};
    for (const auto& [modifiers, keysym] : held) {
        EXPECT_FALSE(other.Grab(modifiers, other.KeycodeOf(keysym))) << keysym << " not held";
    }
    form.reset();
    for (const auto& [modifiers, keysym] : held) {
        for (std::uint16_t lock : locks) {
            const auto mask = static_cast<std::uint16_t>(modifiers | lock);
            EXPECT_TRUE(other.Grab(mask, other.KeycodeOf(keysym))) << keysym << " " << mask;
            other.Ungrab(mask, other.KeycodeOf(keysym));
        }
    }
}

// A handler that runs a nested loop (as a modal prompt does) still gets the
// presses made meanwhile; one that destroys the component ends it cleanly.
TEST_F(HotKeySpyX11Test, HandlersMayNestLoopsAndDestroyTheComponent) {
    THotKeySpy& spy = NewSpy({{{}, vkF2}, {{}, vkInsert}});
    const xcb_keycode_t insert = other.KeycodeOf(KeysymInsert);
    bool nestedDone = false;
    spy.OnHotKeys = [&](TObject*, std::uint16_t index) {
        reported.push_back(index);
        if (reported.size() == 1) {
            other.Type(insert);
            nestedDone = WaitForReport(2);
        } else if (reported.size() == 3) {
            form.reset(); // the component, its window and its keys go now
        }
    };
    other.Type(other.KeycodeOf(KeysymF2));
    ASSERT_TRUE(WaitForReport(2));
    EXPECT_TRUE(nestedDone);
    other.Type(insert);
    ASSERT_TRUE(WaitForReport(3));
    EXPECT_EQ(form, nullptr);
    EXPECT_THAT(reported, ElementsAre(0, 1, 1));
    EXPECT_TRUE(other.Grab(0, insert));
    other.Ungrab(0, insert);
}

// The keyboard changes so that the only keycode of F2 is one another client
// holds: the item stops saying Registered; it says so again once the key is
// free and pressed (the press that finds it free goes to the focused window).
TEST_F(HotKeySpyX11Test, ItemFollowsItsKeyLostAndTakenBack) {
    const xcb_keycode_t own = other.KeycodeOf(KeysymF2);
    const xcb_keycode_t spare = other.UnusedKeycode();
    ASSERT_NE(own, 0);
    ASSERT_NE(spare, 0);
    const std::vector<xcb_keysym_t> ownKeysyms = other.KeysymsOf(own);
    std::vector<xcb_keysym_t> f2(ownKeysyms.size(), 0);
    f2[0] = KeysymF2;
    THotKeySpy& spy = NewSpy({{{}, vkF2}});
    const THotKeyItem& item = spy.HotKeys()[0];
    ASSERT_TRUE(item.Registered());
    other.FocusOwnWindow();
    ASSERT_TRUE(other.Grab(0, spare));
    other.SetKeysyms(spare, f2);
    other.SetKeysyms(own, std::vector<xcb_keysym_t>(ownKeysyms.size(), 0));
    const bool lost = PumpUntil(backend(), [&] { return !item.Registered(); });
    other.Ungrab(0, spare);
    other.Type(spare);
    const bool back = PumpUntil(backend(), [&] { return item.Registered(); });
    other.Type(spare);
    const bool pressed = WaitForReport(1);

    other.SetKeysyms(own, ownKeysyms);
    other.SetKeysyms(spare, std::vector<xcb_keysym_t>(ownKeysyms.size(), 0));
    backend().DispatchPending();
    EXPECT_TRUE(lost);
    EXPECT_TRUE(back);
    EXPECT_TRUE(pressed);
    EXPECT_THAT(reported, ElementsAre(0));
}

} // namespace
} // namespace quillet::hotkeys
