/*
 * Turns the XK_ macros into typed constants of std::uint32_t, the type in which
 * TXClient::KeycodeOf and ModifierMaskOf take a keysym.
 */
#pragma once
// The X keysyms that the tests and benchmarks press, grab and look up, by
// their names in <X11/keysymdef.h>.

#include <X11/keysym.h>

#include <cstdint>

namespace quillet::testing::keysyms {

// The letters are the unshifted symbols: XK_a is 0x61, while XK_A is 0x41 and would not compare
// equal. A keysym names a symbol, not a key, so it needs a keycode lookup before it can be
// pressed.
inline constexpr std::uint32_t KeysymA = XK_a;
inline constexpr std::uint32_t KeysymC = XK_c;
inline constexpr std::uint32_t KeysymV = XK_v;
inline constexpr std::uint32_t KeysymF2 = XK_F2;
inline constexpr std::uint32_t KeysymF3 = XK_F3;
inline constexpr std::uint32_t KeysymF4 = XK_F4;
inline constexpr std::uint32_t KeysymF5 = XK_F5;
inline constexpr std::uint32_t KeysymF8 = XK_F8;
inline constexpr std::uint32_t KeysymInsert = XK_Insert;
inline constexpr std::uint32_t KeysymDelete = XK_Delete;
inline constexpr std::uint32_t KeysymReturn = XK_Return;
inline constexpr std::uint32_t KeysymEscape = XK_Escape;
inline constexpr std::uint32_t KeysymHome = XK_Home;
// The keypad's symbols differ in value from XK_Insert and XK_Delete, so a lookup of one does not
// match the other.
inline constexpr std::uint32_t KeysymKeypadInsert = XK_KP_Insert;
inline constexpr std::uint32_t KeysymKeypadDelete = XK_KP_Delete;
inline constexpr std::uint32_t KeysymNumLock = XK_Num_Lock;
inline constexpr std::uint32_t KeysymCapsLock = XK_Caps_Lock;
inline constexpr std::uint32_t KeysymScrollLock = XK_Scroll_Lock;
inline constexpr std::uint32_t KeysymShiftL = XK_Shift_L;
inline constexpr std::uint32_t KeysymControlL = XK_Control_L;
inline constexpr std::uint32_t KeysymAltL = XK_Alt_L;
inline constexpr std::uint32_t KeysymSuperL = XK_Super_L;

} // namespace quillet::testing::keysyms
