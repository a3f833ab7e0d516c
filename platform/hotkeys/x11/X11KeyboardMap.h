#pragma once
// The keyboard as the X11 backend's grabs see it, computed from what the
// server reports (the keycode -> keysym table and the modifier map) and nothing
// else: which keycodes make a keysym, which modifier bits mean Alt, Super, Num
// Lock and Scroll Lock, and the passive grabs that hold a combination whatever
// locks are on. No connection is needed; the backend feeds it what it reads.

#include "platform/hotkeys/HotKeyService.h"

#include <array>
#include <compare>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace quillet::platform {

// The core modifier bits of an X key event's state.
inline constexpr std::uint16_t X11ShiftMask = 1u << 0;
inline constexpr std::uint16_t X11LockMask = 1u << 1; // Caps Lock
inline constexpr std::uint16_t X11ControlMask = 1u << 2;
inline constexpr std::uint16_t X11Mod1Mask = 1u << 3;
inline constexpr std::uint16_t X11Mod4Mask = 1u << 6;
inline constexpr std::uint16_t X11CoreModifierBits = 0xFF;

// One passive grab: a keycode with an exact modifier state.
struct TX11Grab {
    std::uint8_t Keycode;
    std::uint16_t Mask;
    friend bool operator==(const TX11Grab&, const TX11Grab&) = default;
    friend auto operator<=>(const TX11Grab&, const TX11Grab&) = default;
};

class TX11KeyboardMap {
public:
    // No keycodes and no modifier keys: Alt is Mod1, Super Mod4 (X's usual
    // places), no Num Lock or Scroll Lock.
    TX11KeyboardMap() = default;
    // `keysyms` holds `perKeycode` columns for each keycode from `minKeycode`
    // on (as GetKeyboardMapping answers); `modifierKeycodes` the keycodes of
    // Shift, Lock, Control, Mod1 .. Mod5 in that order, 0 for an empty place
    // (as GetModifierMapping answers).
    TX11KeyboardMap(std::uint8_t minKeycode, std::uint8_t perKeycode,
                    std::vector<std::uint32_t> keysyms,
                    std::array<std::vector<std::uint8_t>, 8> modifierKeycodes);

    friend bool operator==(const TX11KeyboardMap&, const TX11KeyboardMap&) = default;

    // Every keycode that produces `keysym` in any column, in ascending order.
    [[nodiscard]] std::vector<std::uint8_t> KeycodesOf(std::uint32_t keysym) const;

    // The modifier bit of the first modifier one of whose keys produces Alt
    // (Super): Mod1 (Mod4) when none does.
    [[nodiscard]] std::uint16_t AltMask() const noexcept { return alt_; }
    [[nodiscard]] std::uint16_t SuperMask() const noexcept { return super_; }
    // The modifier bit of Num Lock (Scroll Lock); 0 when no modifier has it.
    [[nodiscard]] std::uint16_t NumLockMask() const noexcept { return numLock_; }
    [[nodiscard]] std::uint16_t ScrollLockMask() const noexcept { return scrollLock_; }

    // The X modifier bits of RegisterHotKey's flags.
    [[nodiscard]] std::uint16_t MaskOfFlags(UINT modifiers) const noexcept;

    // The grabs that hold the key `virtualKey` with the modifier bits `mask`,
    // sorted and each once: every keycode of the key, with `mask` plus every
    // combination of the locks (Caps Lock, Num Lock, Scroll Lock) that `mask`
    // does not use itself; and while Num Lock is off, every keycode of the
    // keypad key that stands for it, with every combination of the other
    // locks. None for a key the table of keys does not have.
    [[nodiscard]] std::vector<TX11Grab> GrabsFor(UINT virtualKey, std::uint16_t mask) const;

private:
    [[nodiscard]] bool Produces(std::uint8_t keycode, std::uint32_t keysym) const;
    [[nodiscard]] std::uint16_t MaskOf(std::initializer_list<std::uint32_t> keysyms) const;

    std::uint8_t minKeycode_ = 0;
    std::uint8_t perKeycode_ = 0;
    std::vector<std::uint32_t> keysyms_;
    std::array<std::vector<std::uint8_t>, 8> modifierKeycodes_;
    std::uint16_t alt_ = X11Mod1Mask;
    std::uint16_t super_ = X11Mod4Mask;
    std::uint16_t numLock_ = 0;
    std::uint16_t scrollLock_ = 0;
};

} // namespace quillet::platform
