#pragma once
// The keys a hot key can name, in one table: for each, its Windows virtual-key
// code, the name the component shows, the X keysym the X11 backend grabs (and
// the keypad key that Windows, with Num Lock off, reports as the same virtual
// key), and the key name the desktop's GlobalShortcuts portal reads in a
// trigger. The component, the X11 backend and the portal backend all read it.
//
// The rows are in the component's stored order (the ordinals of its TVirtKey,
// row 0 for no key), so the component indexes the table by its ordinal.
//
// Keysyms are the numbers of X11's keysymdef (no X header is needed, so the
// table builds for Windows too). A trigger's key name is the keysym's own name
// as xkbcommon spells it ("F2", "Insert", "Delete", "KP_0", "a"): not Qt's
// short forms ("Ins", "Del"), which no portal reads as a key.

#include "platform/hotkeys/HotKeyService.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quillet::platform {

struct THotKeyKey {
    UINT VirtualKey;            // 0 for no key
    std::string_view Name;      // "F2", "Insert", "A", "Numpad7"; "None" for no key
    std::uint32_t Keysym;       // 0 for no key
    std::string_view Trigger;   // the portal's key name; empty for no key
    std::uint32_t KeypadKeysym; // the keypad key of the same virtual key, 0 when none
};

inline constexpr std::size_t HotKeyKeyCount = 103;

// clang-format off
inline constexpr std::array<THotKeyKey, HotKeyKeyCount> HotKeyKeys{{
    {0x00, "None",     0,      "",             0},
    {0x03, "Cancel",   0xff69, "Cancel",       0},
    {0x08, "Back",     0xff08, "BackSpace",    0},
    {0x09, "Tab",      0xff09, "Tab",          0},
    {0x0C, "Clear",    0xff0b, "Clear",        0xff9d}, // KP_Begin
    {0x0D, "Return",   0xff0d, "Return",       0},
    {0x13, "Pause",    0xff13, "Pause",        0},
    {0x14, "Capital",  0xffe5, "Caps_Lock",    0},
    {0x1B, "Escape",   0xff1b, "Escape",       0},
    {0x20, "Space",    0x0020, "space",        0},
    {0x21, "Prior",    0xff55, "Prior",        0xff9a}, // KP_Prior
    {0x22, "Next",     0xff56, "Next",         0xff9b}, // KP_Next
    {0x23, "End",      0xff57, "End",          0xff9c}, // KP_End
    {0x24, "Home",     0xff50, "Home",         0xff95}, // KP_Home
    {0x25, "Left",     0xff51, "Left",         0xff96}, // KP_Left
    {0x26, "Up",       0xff52, "Up",           0xff97}, // KP_Up
    {0x27, "Right",    0xff53, "Right",        0xff98}, // KP_Right
    {0x28, "Down",     0xff54, "Down",         0xff99}, // KP_Down
    {0x29, "Select",   0xff60, "Select",       0},
    {0x2B, "Execute",  0xff62, "Execute",      0},
    {0x2C, "Snapshot", 0xff61, "Print",        0},
    {0x2D, "Insert",   0xff63, "Insert",       0xff9e}, // KP_Insert
    {0x2E, "Delete",   0xffff, "Delete",       0xff9f}, // KP_Delete
    {0x2F, "Help",     0xff6a, "Help",         0},
    {0x30, "0",        0x0030, "0",            0},
    {0x31, "1",        0x0031, "1",            0},
    {0x32, "2",        0x0032, "2",            0},
    {0x33, "3",        0x0033, "3",            0},
    {0x34, "4",        0x0034, "4",            0},
    {0x35, "5",        0x0035, "5",            0},
    {0x36, "6",        0x0036, "6",            0},
    {0x37, "7",        0x0037, "7",            0},
    {0x38, "8",        0x0038, "8",            0},
    {0x39, "9",        0x0039, "9",            0},
    {0x41, "A",        0x0061, "a",            0},
    {0x42, "B",        0x0062, "b",            0},
    {0x43, "C",        0x0063, "c",            0},
    {0x44, "D",        0x0064, "d",            0},
    {0x45, "E",        0x0065, "e",            0},
    {0x46, "F",        0x0066, "f",            0},
    {0x47, "G",        0x0067, "g",            0},
    {0x48, "H",        0x0068, "h",            0},
    {0x49, "I",        0x0069, "i",            0},
    {0x4A, "J",        0x006a, "j",            0},
    {0x4B, "K",        0x006b, "k",            0},
    {0x4C, "L",        0x006c, "l",            0},
    {0x4D, "M",        0x006d, "m",            0},
    {0x4E, "N",        0x006e, "n",            0},
    {0x4F, "O",        0x006f, "o",            0},
    {0x50, "P",        0x0070, "p",            0},
    {0x51, "Q",        0x0071, "q",            0},
    {0x52, "R",        0x0072, "r",            0},
    {0x53, "S",        0x0073, "s",            0},
    {0x54, "T",        0x0074, "t",            0},
    {0x55, "U",        0x0075, "u",            0},
    {0x56, "V",        0x0076, "v",            0},
    {0x57, "W",        0x0077, "w",            0},
    {0x58, "X",        0x0078, "x",            0},
    {0x59, "Y",        0x0079, "y",            0},
    {0x5A, "Z",        0x007a, "z",            0},
    {0x60, "Numpad0",  0xffb0, "KP_0",         0},
    {0x61, "Numpad1",  0xffb1, "KP_1",         0},
    {0x62, "Numpad2",  0xffb2, "KP_2",         0},
    {0x63, "Numpad3",  0xffb3, "KP_3",         0},
    {0x64, "Numpad4",  0xffb4, "KP_4",         0},
    {0x65, "Numpad5",  0xffb5, "KP_5",         0},
    {0x66, "Numpad6",  0xffb6, "KP_6",         0},
    {0x67, "Numpad7",  0xffb7, "KP_7",         0},
    {0x68, "Numpad8",  0xffb8, "KP_8",         0},
    {0x69, "Numpad9",  0xffb9, "KP_9",         0},
    {0x6A, "Multiply", 0xffaa, "KP_Multiply",  0},
    {0x6B, "Add",      0xffab, "KP_Add",       0},
    {0x6C, "Separator", 0xffac, "KP_Separator", 0},
    {0x6D, "Subtract", 0xffad, "KP_Subtract",  0},
    {0x6E, "Decimal",  0xffae, "KP_Decimal",   0},
    {0x6F, "Divide",   0xffaf, "KP_Divide",    0},
    {0x70, "F1",       0xffbe, "F1",           0},
    {0x71, "F2",       0xffbf, "F2",           0},
    {0x72, "F3",       0xffc0, "F3",           0},
    {0x73, "F4",       0xffc1, "F4",           0},
    {0x74, "F5",       0xffc2, "F5",           0},
    {0x75, "F6",       0xffc3, "F6",           0},
    {0x76, "F7",       0xffc4, "F7",           0},
    {0x77, "F8",       0xffc5, "F8",           0},
    {0x78, "F9",       0xffc6, "F9",           0},
    {0x79, "F10",      0xffc7, "F10",          0},
    {0x7A, "F11",      0xffc8, "F11",          0},
    {0x7B, "F12",      0xffc9, "F12",          0},
    {0x7C, "F13",      0xffca, "F13",          0},
    {0x7D, "F14",      0xffcb, "F14",          0},
    {0x7E, "F15",      0xffcc, "F15",          0},
    {0x7F, "F16",      0xffcd, "F16",          0},
    {0x80, "F17",      0xffce, "F17",          0},
    {0x81, "F18",      0xffcf, "F18",          0},
    {0x82, "F19",      0xffd0, "F19",          0},
    {0x83, "F20",      0xffd1, "F20",          0},
    {0x84, "F21",      0xffd2, "F21",          0},
    {0x85, "F22",      0xffd3, "F22",          0},
    {0x86, "F23",      0xffd4, "F23",          0},
    {0x87, "F24",      0xffd5, "F24",          0},
    {0x90, "Numlock",  0xff7f, "Num_Lock",     0},
    {0x91, "Scroll",   0xff14, "Scroll_Lock",  0},
    {0x5D, "Apps",     0xff67, "Menu",         0},
}};
// clang-format on

// The virtual-key codes of the keys the tool itself uses, by name.
inline constexpr UINT VkF2 = 0x71;
inline constexpr UINT VkInsert = 0x2D;
inline constexpr UINT VkDelete = 0x2E;

// The row of a virtual-key code; null for 0 and for every code no row has.
[[nodiscard]] const THotKeyKey* FindHotKeyKey(UINT virtualKey) noexcept;

} // namespace quillet::platform
