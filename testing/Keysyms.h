#pragma once
// The X keysyms that the tests and benchmarks press, grab and look up.

#include <cstdint>

namespace quillet::testing::keysyms {

inline constexpr std::uint32_t KeysymA = 0x61;
inline constexpr std::uint32_t KeysymF2 = 0xFFBF;
inline constexpr std::uint32_t KeysymF3 = 0xFFC0;
inline constexpr std::uint32_t KeysymF4 = 0xFFC1;
inline constexpr std::uint32_t KeysymF5 = 0xFFC2;
inline constexpr std::uint32_t KeysymF8 = 0xFFC5;
inline constexpr std::uint32_t KeysymInsert = 0xFF63;
inline constexpr std::uint32_t KeysymDelete = 0xFFFF;
inline constexpr std::uint32_t KeysymReturn = 0xFF0D;
inline constexpr std::uint32_t KeysymEscape = 0xFF1B;
inline constexpr std::uint32_t KeysymHome = 0xFF50;
inline constexpr std::uint32_t KeysymNumLock = 0xFF7F;
inline constexpr std::uint32_t KeysymCapsLock = 0xFFE5;
inline constexpr std::uint32_t KeysymScrollLock = 0xFF14;
inline constexpr std::uint32_t KeysymShiftL = 0xFFE1;
inline constexpr std::uint32_t KeysymControlL = 0xFFE3;
inline constexpr std::uint32_t KeysymAltL = 0xFFE9;
inline constexpr std::uint32_t KeysymSuperL = 0xFFEB;

} // namespace quillet::testing::keysyms
