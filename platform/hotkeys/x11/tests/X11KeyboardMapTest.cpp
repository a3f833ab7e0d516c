// The X11 keyboard map on handcrafted mappings, no server: the masks it reads
// from the modifier map, the keycodes of a keysym, and the grabs a combination
// needs.
#include "platform/hotkeys/x11/X11KeyboardMap.h"
#include "platform/hotkeys/HotKeyKeys.h"

#include <gtest/gtest.h>

#include <X11/keysym.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace quillet::platform {
namespace {

constexpr std::uint8_t MinKeycode = 8;
constexpr std::uint16_t Mod2 = 1u << 4;
constexpr std::uint16_t Mod3 = 1u << 5;
constexpr std::uint16_t Mod5 = 1u << 7;

// Keycodes of the handcrafted maps.
constexpr std::uint8_t F2 = 68, F2Again = 200, Insert = 118, KeypadInsert = 90, AltL = 64,
                       AltR = 108, SuperL = 133, NumLock = 77, ScrollLock = 78, ModeSwitch = 203,
                       Level3 = 92, MetaL = 205, Unmapped = 150;

struct TKeyRow {
    std::uint8_t Keycode;
    std::vector<std::uint32_t> Keysyms; // its columns, the rest NoSymbol
};

// A map of two columns per keycode from MinKeycode to 255.
TX11KeyboardMap MapOf(const std::vector<TKeyRow>& rows,
                      std::array<std::vector<std::uint8_t>, 8> modifiers) {
    constexpr std::uint8_t per = 2;
    std::vector<std::uint32_t> keysyms((256 - MinKeycode) * per, 0);
    for (const TKeyRow& row : rows) {
        for (std::size_t column = 0; column < row.Keysyms.size(); ++column) {
            keysyms[static_cast<std::size_t>(row.Keycode - MinKeycode) * per + column] =
                row.Keysyms[column];
        }
    }
    return {MinKeycode, per, std::move(keysyms), std::move(modifiers)};
}

// The keys every map below has; only the modifier map differs.
const std::vector<TKeyRow> Keys{
    {F2, {XK_F2}},
    {F2Again, {XK_F2}},
    {Insert, {XK_Insert}},
    {KeypadInsert, {XK_KP_Insert, XK_KP_0}},
    {AltL, {XK_Alt_L, XK_Meta_L}},
    {AltR, {XK_Alt_R, XK_Meta_R}},
    {SuperL, {XK_Super_L}},
    {NumLock, {XK_Num_Lock, XK_Pointer_EnableKeys}},
    {ScrollLock, {XK_Scroll_Lock}},
    {ModeSwitch, {XK_Mode_switch}},
    {Level3, {XK_ISO_Level3_Shift}},
    {MetaL, {XK_Meta_L}},
};

// Places: Shift, Lock, Control, Mod1 .. Mod5.
using TModifiers = std::array<std::vector<std::uint8_t>, 8>;
const TModifiers Usual{{{}, {}, {}, {AltL, AltR}, {NumLock}, {}, {SuperL}, {Level3}}};

TEST(X11KeyboardMapTest, MasksComeFromTheModifierMap) {
    struct TCase {
        std::string Name;
        TModifiers Modifiers;
        std::uint16_t Alt, Super, NumLock, ScrollLock;
    };
    const std::vector<TCase> cases{
        // Nothing mapped: X's usual places for Alt and Super, no locks but Caps.
        {"empty modifier map", {}, X11Mod1Mask, X11Mod4Mask, 0, 0},
        {"usual", Usual, X11Mod1Mask, X11Mod4Mask, Mod2, 0},
        {"Num Lock on Mod4, Super on Mod3",
         {{{}, {}, {}, {AltL}, {}, {SuperL}, {NumLock}, {}}},
         X11Mod1Mask,
         Mod3,
         X11Mod4Mask,
         0},
        {"Alt only by its right key, on Mod5; Scroll Lock on Mod3",
         {{{}, {}, {}, {}, {NumLock}, {ScrollLock}, {SuperL}, {AltR}}},
         Mod5,
         X11Mod4Mask,
         Mod2,
         Mod3},
        // Meta is not Alt: the modifier that has an Alt key is.
        {"Meta on Mod1, Alt on Mod3",
         {{{}, {}, {}, {MetaL}, {}, {AltL}, {}, {}}},
         Mod3,
         X11Mod4Mask,
         0,
         0},
        // The third level's shifts are neither Alt, Super nor a lock.
        {"Mode_switch and ISO_Level3_Shift on Mod5, Num Lock on Mod2",
         {{{}, {}, {}, {}, {NumLock}, {}, {}, {ModeSwitch, Level3}}},
         X11Mod1Mask,
         X11Mod4Mask,
         Mod2,
         0},
        // Empty places (0) and keycodes without symbols mean nothing.
        {"empty places and unmapped keycodes",
         {{{}, {}, {}, {0, Unmapped}, {0, NumLock}, {}, {}, {0}}},
         X11Mod1Mask,
         X11Mod4Mask,
         Mod2,
         0},
    };
    for (const TCase& c : cases) {
        const TX11KeyboardMap map = MapOf(Keys, c.Modifiers);
        EXPECT_EQ(map.AltMask(), c.Alt) << c.Name;
        EXPECT_EQ(map.SuperMask(), c.Super) << c.Name;
        EXPECT_EQ(map.NumLockMask(), c.NumLock) << c.Name;
        EXPECT_EQ(map.ScrollLockMask(), c.ScrollLock) << c.Name;
    }
}

TEST(X11KeyboardMapTest, FlagsBecomeTheMapsModifierBits) {
    const TX11KeyboardMap usual = MapOf(Keys, Usual);
    const TX11KeyboardMap moved = MapOf(Keys, {{{}, {}, {}, {}, {}, {AltL}, {}, {SuperL}}});
    for (UINT flags = 0; flags < 16; ++flags) {
        std::uint16_t base = 0;
        base |= (flags & MOD_SHIFT) != 0 ? X11ShiftMask : 0;
        base |= (flags & MOD_CONTROL) != 0 ? X11ControlMask : 0;
        const auto with = [&](std::uint16_t alt, std::uint16_t super) {
            return static_cast<std::uint16_t>(base | ((flags & MOD_ALT) != 0 ? alt : 0) |
                                              ((flags & MOD_WIN) != 0 ? super : 0));
        };
        EXPECT_EQ(usual.MaskOfFlags(flags), with(X11Mod1Mask, X11Mod4Mask)) << flags;
        EXPECT_EQ(moved.MaskOfFlags(flags), with(Mod3, Mod5)) << flags;
    }
}

TEST(X11KeyboardMapTest, KeycodesOfAKeysymInAnyColumn) {
    const TX11KeyboardMap map = MapOf(Keys, Usual);
    EXPECT_EQ(map.KeycodesOf(XK_F2), (std::vector<std::uint8_t>{F2, F2Again}));
    EXPECT_EQ(map.KeycodesOf(XK_KP_0), (std::vector<std::uint8_t>{KeypadInsert}));
    EXPECT_EQ(map.KeycodesOf(XK_Meta_L), (std::vector<std::uint8_t>{AltL, MetaL}));
    EXPECT_TRUE(map.KeycodesOf(XK_F3).empty());
    EXPECT_TRUE(TX11KeyboardMap().KeycodesOf(XK_F2).empty());
    // A table shorter than the keycodes it claims: the missing rows make nothing.
    const TX11KeyboardMap cut(MinKeycode, 2, {XK_F2, 0, XK_F2}, {});
    EXPECT_EQ(cut.KeycodesOf(XK_F2), (std::vector<std::uint8_t>{MinKeycode}));
}

// Each grab is a keycode with an exact state: the request's bits plus every
// combination of the locks it leaves free (Caps is 0x02); the keypad key that
// stands for the key only with Num Lock off.
TEST(X11KeyboardMapTest, GrabsHoldTheCombinationWhateverLocksAreOn) {
    struct TCase {
        std::string Name;
        TModifiers Modifiers;
        UINT VirtualKey;
        UINT Flags;
        std::vector<TX11Grab> Grabs;
    };
    // Both of F2's keycodes, with Caps Lock (0x02) and Num Lock (Mod2) on or off.
    const std::vector<TX11Grab> f2WithCapsAndNumLock{
        {F2, 0x00},      {F2, 0x02},      {F2, 0x10},      {F2, 0x12},
        {F2Again, 0x00}, {F2Again, 0x02}, {F2Again, 0x10}, {F2Again, 0x12}};
    const std::vector<TCase> cases{
        {"F2 on two keycodes, Num Lock on Mod2", Usual, VkF2, 0, f2WithCapsAndNumLock},
        {"Alt+Insert and the keypad's Insert",
         {{{}, {}, {}, {AltL}, {NumLock}, {}, {}, {}}},
         VkInsert,
         MOD_ALT,
         {{KeypadInsert, 0x08},
          {KeypadInsert, 0x0A},
          {Insert, 0x08},
          {Insert, 0x0A},
          {Insert, 0x18},
          {Insert, 0x1A}}},
        {"Insert without a Num Lock modifier: no keypad key",
         {},
         VkInsert,
         0,
         {{Insert, 0x00}, {Insert, 0x02}}},
        {"Num Lock on Mod4 and Scroll Lock on Mod3",
         {{{}, {}, {}, {}, {}, {ScrollLock}, {NumLock}, {}}},
         VkInsert,
         MOD_CONTROL,
         {{KeypadInsert, 0x04},
          {KeypadInsert, 0x06},
          {KeypadInsert, 0x24},
          {KeypadInsert, 0x26},
          {Insert, 0x04},
          {Insert, 0x06},
          {Insert, 0x24},
          {Insert, 0x26},
          {Insert, 0x44},
          {Insert, 0x46},
          {Insert, 0x64},
          {Insert, 0x66}}},
        // Win on a map whose Num Lock shares Mod4 with the default Super: the
        // request itself holds Num Lock, so the keypad key (a digit then) is not grabbed.
        {"Win+Insert with Num Lock where Super is",
         {{{}, {}, {}, {}, {}, {}, {NumLock}, {}}},
         VkInsert,
         MOD_WIN,
         {{Insert, 0x40}, {Insert, 0x42}}},
        {"Num Lock and Scroll Lock on one modifier count once",
         {{{}, {}, {}, {}, {NumLock, ScrollLock}, {}, {}, {}}},
         VkF2,
         0,
         f2WithCapsAndNumLock},
        // The third level's shift is no lock: not added to the grabs.
        {"Mode_switch on Mod5",
         {{{}, {}, {}, {}, {}, {}, {}, {ModeSwitch}}},
         VkF2,
         0,
         {{F2, 0x00}, {F2, 0x02}, {F2Again, 0x00}, {F2Again, 0x02}}},
        // Not a key of the table: nothing, not every keycode without a symbol.
        {"no key", Usual, 0x00, 0, {}},
        {"a code the table does not have", Usual, 0x2A, 0, {}},
        {"a key the keyboard does not have", Usual, 0x72, 0, {}},
    };
    for (const TCase& c : cases) {
        const TX11KeyboardMap map = MapOf(Keys, c.Modifiers);
        EXPECT_EQ(map.GrabsFor(c.VirtualKey, map.MaskOfFlags(c.Flags)), c.Grabs) << c.Name;
    }
}

} // namespace
} // namespace quillet::platform
