// The one table of keys: what the component, the X11 grabs and the portal's
// triggers all rely on.
#include "platform/hotkeys/HotKeyKeys.h"

#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#if QUILLET_TEST_XLIB
#include <X11/Xlib.h>
#endif

namespace quillet::platform {
namespace {

// Row 0 is no key; every other row is a key of its own in every column, which
// its virtual-key code finds.
TEST(HotKeyKeysTest, EveryKeyHasItsOwnCodeNameKeysymAndTrigger) {
    const THotKeyKey& none = HotKeyKeys[0];
    EXPECT_EQ(none.VirtualKey, 0u);
    EXPECT_EQ(none.Name, "None");
    EXPECT_EQ(none.Keysym, 0u);
    EXPECT_EQ(none.Trigger, "");
    EXPECT_EQ(none.KeypadKeysym, 0u);
    EXPECT_EQ(FindHotKeyKey(0), nullptr);

    std::set<UINT> codes;
    std::set<std::string_view> names;
    std::set<std::uint32_t> keysyms;
    std::set<std::string_view> triggers;
    for (std::size_t i = 1; i < HotKeyKeys.size(); ++i) {
        const THotKeyKey& key = HotKeyKeys[i];
        SCOPED_TRACE(std::string(key.Name));
        EXPECT_NE(key.VirtualKey, 0u);
        EXPECT_LE(key.VirtualKey, 0xFEu);
        EXPECT_FALSE(key.Name.empty());
        EXPECT_NE(key.Keysym, 0u);
        EXPECT_FALSE(key.Trigger.empty());
        EXPECT_EQ(FindHotKeyKey(key.VirtualKey), &key);
        codes.insert(key.VirtualKey);
        names.insert(key.Name);
        keysyms.insert(key.Keysym);
        triggers.insert(key.Trigger);
    }
    EXPECT_EQ(codes.size(), HotKeyKeyCount - 1);
    EXPECT_EQ(names.size(), HotKeyKeyCount - 1);
    EXPECT_EQ(keysyms.size(), HotKeyKeyCount - 1);
    EXPECT_EQ(triggers.size(), HotKeyKeyCount - 1);
    for (const UINT code : {0x01u, 0x2Au, 0x5Bu, 0x88u, 0xA0u, 0xFFu, 0x171u}) {
        EXPECT_EQ(FindHotKeyKey(code), nullptr) << std::hex << code;
    }
}

// A trigger's key is one word of the portal's syntax: letters, digits and
// underscores, never a modifier word, and never joined with '+'.
TEST(HotKeyKeysTest, TriggersAreKeyNamesOfThePortalsSyntax) {
    const std::set<std::string> modifierWords{"CTRL", "ALT", "SHIFT", "LOGO"};
    for (const THotKeyKey& key : HotKeyKeys) {
        std::string upper;
        for (const char c : key.Trigger) {
            EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_')
                << key.Name << ": " << key.Trigger;
            upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
        EXPECT_EQ(modifierWords.count(upper), 0u) << key.Trigger;
    }
}

// The program's own keys, as the real Plasma and GNOME stacks accept them: the
// keysym names "Insert" and "Delete", not the short forms "Ins" and "Del"; and
// the keypad keys that stand for them while Num Lock is off.
TEST(HotKeyKeysTest, TheProgramsKeysAreNamedAsTheDesktopsAcceptThem) {
    struct TCase {
        UINT VirtualKey;
        std::string_view Name;
        std::uint32_t Keysym;
        std::string_view Trigger;
        std::uint32_t KeypadKeysym;
    };
    const std::vector<TCase> cases{
        {0x71, "F2", 0xffbf, "F2", 0},
        {0x2D, "Insert", 0xff63, "Insert", 0xff9e},
        {0x2E, "Delete", 0xffff, "Delete", 0xff9f},
    };
    for (const TCase& c : cases) {
        const THotKeyKey* key = FindHotKeyKey(c.VirtualKey);
        ASSERT_NE(key, nullptr) << c.Name;
        EXPECT_EQ(key->Name, c.Name);
        EXPECT_EQ(key->Keysym, c.Keysym) << c.Name;
        EXPECT_EQ(key->Trigger, c.Trigger);
        EXPECT_EQ(key->KeypadKeysym, c.KeypadKeysym) << c.Name;
    }
}

// Only the keypad's navigation keys stand for another key (keypad 5 for
// Clear), and a keypad keysym is never a key's own: one key is never grabbed
// for two.
TEST(HotKeyKeysTest, KeypadKeysStandOnlyForTheNavigationKeys) {
    std::set<std::uint32_t> keysyms;
    for (const THotKeyKey& key : HotKeyKeys) {
        keysyms.insert(key.Keysym);
    }
    std::set<std::string_view> standing;
    std::set<std::uint32_t> keypad;
    for (const THotKeyKey& key : HotKeyKeys) {
        if (key.KeypadKeysym != 0) {
            standing.insert(key.Name);
            keypad.insert(key.KeypadKeysym);
            EXPECT_EQ(keysyms.count(key.KeypadKeysym), 0u) << key.Name;
        }
    }
    EXPECT_EQ(standing, (std::set<std::string_view>{"Clear", "Prior", "Next", "End", "Home", "Left",
                                                    "Up", "Right", "Down", "Insert", "Delete"}));
    EXPECT_EQ(keypad.size(), standing.size());
}

#if QUILLET_TEST_XLIB
// Xlib's own names of the keysyms (no display needed): the trigger names the
// very key the X11 backend grabs, and a keypad keysym is a keypad key's.
TEST(HotKeyKeysTest, KeysymsAreTheKeysTheirTriggersName) {
    for (std::size_t i = 1; i < HotKeyKeys.size(); ++i) {
        const THotKeyKey& key = HotKeyKeys[i];
        EXPECT_EQ(XStringToKeysym(std::string(key.Trigger).c_str()), key.Keysym) << key.Name;
        if (key.KeypadKeysym != 0) {
            const char* name = XKeysymToString(key.KeypadKeysym);
            ASSERT_NE(name, nullptr) << key.Name;
            EXPECT_EQ(std::string_view(name).substr(0, 3), "KP_") << key.Name;
        }
    }
}
#endif

} // namespace
} // namespace quillet::platform
