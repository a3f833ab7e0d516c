/*
 * Answers keysym and modifier questions by scanning the two server tables that the constructor
 * stores, and builds grab lists from the answers. Produces tests one keycode's row, and both
 * KeycodesOf and MaskOf are built on it. GrabsFor joins a key table lookup, KeycodesOf and the
 * lock masks found at construction, while the caller supplies the modifier mask, which MaskOfFlags
 * can compute.
 */
#include "platform/hotkeys/x11/X11KeyboardMap.h"

#include "platform/hotkeys/HotKeyKeys.h"

#include <algorithm>
#include <utility>

#include <X11/keysym.h>

namespace quillet::platform {

TX11KeyboardMap::TX11KeyboardMap(std::uint8_t minKeycode, std::uint8_t perKeycode,
                                 std::vector<std::uint32_t> keysyms,
                                 std::array<std::vector<std::uint8_t>, 8> modifierKeycodes)
    : minKeycode_(minKeycode), perKeycode_(perKeycode), keysyms_(std::move(keysyms)),
      modifierKeycodes_(std::move(modifierKeycodes)) {
    // The tables are already in place here, as MaskOf reads them. A result of 0 keeps the default
    // bit from the header.
    if (const std::uint16_t alt = MaskOf({XK_Alt_L, XK_Alt_R}); alt != 0) {
        alt_ = alt;
    }
    if (const std::uint16_t super = MaskOf({XK_Super_L, XK_Super_R}); super != 0) {
        super_ = super;
    }
    // There is no default for the locks: 0 makes GrabsFor leave that lock out.
    numLock_ = MaskOf({XK_Num_Lock});
    scrollLock_ = MaskOf({XK_Scroll_Lock});
}

bool TX11KeyboardMap::Produces(std::uint8_t keycode, std::uint32_t keysym) const {
    if (keycode < minKeycode_ || perKeycode_ == 0) {
        return false;
    }
    // Rows lie end to end: with a first keycode of 8 and 7 columns, keycode 10 starts at index 14.
    const std::size_t first = static_cast<std::size_t>(keycode - minKeycode_) * perKeycode_;
    if (first + perKeycode_ > keysyms_.size()) {
        return false;
    }
    const auto begin = keysyms_.begin() + static_cast<std::ptrdiff_t>(first);
    return std::find(begin, begin + perKeycode_, keysym) != begin + perKeycode_;
}

std::vector<std::uint8_t> TX11KeyboardMap::KeycodesOf(std::uint32_t keysym) const {
    std::vector<std::uint8_t> result;
    if (perKeycode_ == 0) {
        return result;
    }
    const std::size_t count = keysyms_.size() / perKeycode_;
    // The upper bound keeps the cast below from wrapping to low keycodes when the table is too
    // long.
    for (std::size_t i = 0; i < count && minKeycode_ + i <= 0xFF; ++i) {
        const auto keycode = static_cast<std::uint8_t>(minKeycode_ + i);
        if (Produces(keycode, keysym)) {
            result.push_back(keycode);
        }
    }
    return result;
}

// The modifiers form the outer loop, so the lowest matching bit wins whatever the order of the
// keysyms. A match at index 3 gives 1 << 3, which is Mod1.
std::uint16_t TX11KeyboardMap::MaskOf(std::initializer_list<std::uint32_t> keysyms) const {
    for (unsigned modifier = 0; modifier < modifierKeycodes_.size(); ++modifier) {
        for (std::uint8_t keycode : modifierKeycodes_[modifier]) {
            for (std::uint32_t keysym : keysyms) {
                if (keycode != 0 && Produces(keycode, keysym)) {
                    return static_cast<std::uint16_t>(1u << modifier);
                }
            }
        }
    }
    return 0;
}

std::uint16_t TX11KeyboardMap::MaskOfFlags(UINT modifiers) const noexcept {
    std::uint16_t mask = 0;
    if ((modifiers & MOD_SHIFT) != 0) {
        mask |= X11ShiftMask;
    }
    if ((modifiers & MOD_CONTROL) != 0) {
        mask |= X11ControlMask;
    }
    if ((modifiers & MOD_ALT) != 0) {
        mask |= alt_;
    }
    if ((modifiers & MOD_WIN) != 0) {
        mask |= super_;
    }
    return mask;
}

std::vector<TX11Grab> TX11KeyboardMap::GrabsFor(UINT virtualKey, std::uint16_t mask) const {
    std::vector<TX11Grab> grabs;
    const THotKeyKey* key = FindHotKeyKey(virtualKey);
    if (key == nullptr) {
        return grabs;
    }
    const auto grabWithLocks = [&](std::uint8_t keycode, std::uint16_t without) {
        std::vector<std::uint16_t> locks;
        for (std::uint16_t lock : {X11LockMask, numLock_, scrollLock_}) {
            // Skips a lock without a modifier, one the request or the caller excludes, and one
            // that shares its bit with a lock already listed.
            if (lock != 0 && (lock & (mask | without)) == 0 &&
                std::ranges::find(locks, lock) == locks.end()) {
                locks.push_back(lock);
            }
        }
        // Each bit of subset switches one lock on. For mask 0x04 with locks 0x02 and 0x10, subsets
        // 0 to 3 give 0x04, 0x06, 0x14 and 0x16. Without locks the single pass yields the mask
        // alone.
        for (unsigned subset = 0; subset < (1u << locks.size()); ++subset) {
            std::uint16_t combination = mask;
            for (std::size_t i = 0; i < locks.size(); ++i) {
                if ((subset & (1u << i)) != 0) {
                    combination |= locks[i];
                }
            }
            grabs.push_back({keycode, combination});
        }
    };
    for (std::uint8_t keycode : KeycodesOf(key->Keysym)) {
        grabWithLocks(keycode, 0);
    }
    // A keypad key is the navigation key only while Num Lock is off, so it is
    // grabbed only where a Num Lock modifier exists and the request leaves it
    // free.
    if (key->KeypadKeysym != 0 && numLock_ != 0 && (mask & numLock_) == 0) {
        for (std::uint8_t keycode : KeycodesOf(key->KeypadKeysym)) {
            grabWithLocks(keycode, numLock_);
        }
    }
    // One keycode can carry both keysyms in different columns and so be added twice. unique drops
    // only neighbouring equals, hence the sort first.
    std::ranges::sort(grabs);
    const auto [first, last] = std::ranges::unique(grabs);
    grabs.erase(first, last);
    return grabs;
}

} // namespace quillet::platform
