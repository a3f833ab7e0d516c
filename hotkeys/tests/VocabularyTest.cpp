/*
 * Pins the key vocabulary: the enumeration, its parallel code and name tables, the modifier set's
 * bit layout, its conversion to flags, and the display names built from both. A key's ordinal is
 * the index into VirtKeyCodes and KeyNames, so inserting or moving an enumerator shifts both
 * tables and must be matched there and here. The first two tests together cover the code and name
 * of every key. The tests share no state and can run in any order.
 */
#include "hotkeys/HotKeySpy.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace quillet::hotkeys {
namespace {

// One sample from every run of the enumeration, with its code and name.
TEST(VocabularyTest, CodesAndNamesOfEveryRun) {
    struct TCase {
        TVirtKey Key;
        int Ordinal;
        std::uint32_t Code;
        std::string_view Name;
    };
    // Ordinals do not follow codes throughout: vkSelect to vkExecute skips 0x2A, and vkApps comes
    // last at 102 although its code 0x5D lies below vkNumpad0's 0x60. Neither number can be
    // computed from the other, hence both columns.
    const std::vector<TCase> cases{
        {vkNone, 0, 0x00, "None"},
        {vkCancel, 1, 0x03, "Cancel"},
        {vkBack, 2, 0x08, "Back"},
        {vkTab, 3, 0x09, "Tab"},
        {vkClear, 4, 0x0C, "Clear"},
        {vkReturn, 5, 0x0D, "Return"},
        {vkPause, 6, 0x13, "Pause"},
        {vkCapital, 7, 0x14, "Capital"},
        {vkEscape, 8, 0x1B, "Escape"},
        {vkSpace, 9, 0x20, "Space"},
        {vkPrior, 10, 0x21, "Prior"},
        {vkNext, 11, 0x22, "Next"},
        {vkEnd, 12, 0x23, "End"},
        {vkHome, 13, 0x24, "Home"},
        {vkLeft, 14, 0x25, "Left"},
        {vkUp, 15, 0x26, "Up"},
        {vkRight, 16, 0x27, "Right"},
        {vkDown, 17, 0x28, "Down"},
        {vkSelect, 18, 0x29, "Select"},
        {vkExecute, 19, 0x2B, "Execute"},
        {vkSnapshot, 20, 0x2C, "Snapshot"},
        {vkInsert, 21, 0x2D, "Insert"},
        {vkDelete, 22, 0x2E, "Delete"},
        {vkHelp, 23, 0x2F, "Help"},
        {vk0, 24, 0x30, "0"},
        {vk9, 33, 0x39, "9"},
        {vkA, 34, 0x41, "A"},
        {vkM, 46, 0x4D, "M"},
        {vkZ, 59, 0x5A, "Z"},
        {vkNumpad0, 60, 0x60, "Numpad0"},
        {vkNumpad9, 69, 0x69, "Numpad9"},
        {vkMultiply, 70, 0x6A, "Multiply"},
        {vkAdd, 71, 0x6B, "Add"},
        {vkSeparator, 72, 0x6C, "Separator"},
        {vkSubtract, 73, 0x6D, "Subtract"},
        {vkDecimal, 74, 0x6E, "Decimal"},
        {vkDivide, 75, 0x6F, "Divide"},
        {vkF1, 76, 0x70, "F1"},
        {vkF2, 77, 0x71, "F2"},
        {vkF12, 87, 0x7B, "F12"},
        {vkF24, 99, 0x87, "F24"},
        {vkNumlock, 100, 0x90, "Numlock"},
        {vkScroll, 101, 0x91, "Scroll"},
        {vkApps, 102, 0x5D, "Apps"},
    };
    for (const TCase& t : cases) {
        // EXPECT rather than ASSERT lets the loop go on, so one shifted enumerator shows up as a
        // series of failures, each labelled with its key.
        EXPECT_EQ(static_cast<int>(t.Key), t.Ordinal) << t.Name;
        EXPECT_EQ(VirtKeyCodes[t.Key], t.Code) << t.Name;
        EXPECT_EQ(KeyNames[t.Key], t.Name) << t.Ordinal;
    }
}

// Within each run codes and names advance one by one; across the whole table
// no two keys share a code or a name, and no name is empty.
TEST(VocabularyTest, RunsAreContiguousAndTablesAreDistinct) {
    struct TRun {
        TVirtKey First;
        int Count;
        std::uint32_t FirstCode;
        std::string_view Prefix;
        char FirstSuffix; // names are Prefix + successive characters; 0: F1..F24
    };
    // These runs hold 10 + 26 + 10 + 24 = 70 keys; the other 33 are listed singly in the table of
    // the test above.
    const std::vector<TRun> runs{{vk0, 10, 0x30, "", '0'},
                                 {vkA, 26, 0x41, "", 'A'},
                                 {vkNumpad0, 10, 0x60, "Numpad", '0'},
                                 {vkF1, 24, 0x70, "F", 0}};
    for (const TRun& run : runs) {
        for (int i = 0; i < run.Count; ++i) {
            // Adding to an enumerator yields an int, hence the cast back: vkNumpad0 is 60, so i =
            // 7 gives 67, vkNumpad7.
            const auto key = static_cast<TVirtKey>(run.First + i);
            EXPECT_EQ(VirtKeyCodes[key], run.FirstCode + static_cast<std::uint32_t>(i));
            // A single successive character cannot express F10 and up, so a zero suffix switches
            // to the decimal number i + 1: i = 11 gives "F12", while 'A' with i = 12 gives "M".
            const std::string expected =
                std::string(run.Prefix) +
                (run.FirstSuffix != 0 ? std::string(1, static_cast<char>(run.FirstSuffix + i))
                                      : std::to_string(i + 1));
            EXPECT_EQ(KeyNames[key], expected);
        }
    }
    // A set drops duplicates, so its size equals the key count only if all entries differ.
    std::set<std::uint32_t> codes(VirtKeyCodes.begin(), VirtKeyCodes.end());
    std::set<std::string_view> names(KeyNames.begin(), KeyNames.end());
    EXPECT_EQ(codes.size(), VirtKeyCount);
    EXPECT_EQ(names.size(), VirtKeyCount);
    // One empty name would still be distinct and pass the size check, so it is ruled out
    // separately.
    EXPECT_EQ(names.count(""), 0u);
    // Ordinals run from vkNone at 0 to vkApps at 102.
    EXPECT_EQ(VirtKeyCount, 103u);
}

TEST(VocabularyTest, ModifierSetIsOneByteWithFixedBits) {
    EXPECT_EQ(sizeof(TModifiers), 1u);
    EXPECT_EQ(sizeof(TVirtKey), 1u);
    EXPECT_EQ(TModifiers{moShift}.ToBits(), 0x1);
    EXPECT_EQ(TModifiers{moControl}.ToBits(), 0x2);
    EXPECT_EQ(TModifiers{moAlt}.ToBits(), 0x4);
    EXPECT_EQ(TModifiers{moWin}.ToBits(), 0x8);
}

// Every one of the 16 sets: Shift and Alt swap places between set and flags.
TEST(VocabularyTest, FlagsOfEveryModifierSet) {
    for (std::uint8_t bits = 0; bits < 16; ++bits) {
        const TModifiers set = TModifiers::FromBits(bits);
        // Built from literal flag values, independently of the function under test: bits 3 (Shift,
        // Control) gives 4 + 2 = 6, and bits 6 (Control, Alt) gives 2 + 1 = 3.
        std::uint32_t expected = 0;
        expected |= (bits & 1) != 0 ? 4u : 0u; // moShift -> MOD_SHIFT
        expected |= (bits & 2) != 0 ? 2u : 0u; // moControl -> MOD_CONTROL
        expected |= (bits & 4) != 0 ? 1u : 0u; // moAlt -> MOD_ALT
        expected |= (bits & 8) != 0 ? 8u : 0u; // moWin -> MOD_WIN
        // Widened to int because a std::uint8_t would be streamed as a character.
        EXPECT_EQ(ModifiersToFlags(set), expected) << int{bits};
    }
    EXPECT_EQ(ModifiersToFlags({}), 0u);
    EXPECT_EQ(ModifiersToFlags({moShift, moControl, moAlt, moWin}), 15u);
}

// Modifier names come in the fixed order Shift, Control, Alt, Win, whatever order the set was
// written in, and an underscore precedes the key name only when there is a modifier. vkNone is
// spelled out like any other key.
TEST(VocabularyTest, DisplayNames) {
    struct TCase {
        TModifiers Modifiers;
        TVirtKey Key;
        std::string_view Name;
    };
    const std::vector<TCase> cases{
        {{}, vkF2, "F2"},
        {{moShift, moControl}, vkA, "ShiftControl_A"},
        {{moAlt}, vkNone, "Alt_None"},
        {{}, vkNone, "None"},
        {{moWin, moShift}, vkApps, "ShiftWin_Apps"},
        {{moShift, moControl, moAlt, moWin}, vkNumpad7, "ShiftControlAltWin_Numpad7"},
        {{moControl, moAlt}, vkDelete, "ControlAlt_Delete"},
    };
    for (const TCase& t : cases) {
        EXPECT_EQ(HotKeyDisplayName(t.Modifiers, t.Key), t.Name);
    }
}

} // namespace
} // namespace quillet::hotkeys
