#pragma once
// A small set of enumeration values stored as bits: value v of the enumeration is
// bit v. Used for the component state and the hot key modifiers, whose stored
// form is one byte with fixed bit positions.

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <type_traits>

namespace quillet::platform {

template <typename Enum, std::unsigned_integral Bits = std::uint8_t> class TSet {
    static_assert(std::is_enum_v<Enum>);

public:
    constexpr TSet() noexcept = default;
    constexpr TSet(std::initializer_list<Enum> values) noexcept {
        for (Enum v : values) {
            Include(v);
        }
    }

    // The set whose stored bits are `bits` (bits beyond the enumeration are kept).
    [[nodiscard]] static constexpr TSet FromBits(Bits bits) noexcept {
        TSet s;
        s.bits_ = bits;
        return s;
    }
    [[nodiscard]] constexpr Bits ToBits() const noexcept { return bits_; }

    [[nodiscard]] constexpr bool Contains(Enum v) const noexcept { return (bits_ & Bit(v)) != 0; }
    [[nodiscard]] constexpr bool Empty() const noexcept { return bits_ == 0; }
    constexpr TSet& Include(Enum v) noexcept {
        bits_ = static_cast<Bits>(bits_ | Bit(v));
        return *this;
    }
    constexpr TSet& Exclude(Enum v) noexcept {
        bits_ = static_cast<Bits>(bits_ & static_cast<Bits>(~Bit(v)));
        return *this;
    }

    friend constexpr bool operator==(TSet, TSet) noexcept = default;
    friend constexpr TSet operator+(TSet a, TSet b) noexcept {
        return FromBits(static_cast<Bits>(a.bits_ | b.bits_));
    }
    friend constexpr TSet operator-(TSet a, TSet b) noexcept {
        return FromBits(static_cast<Bits>(a.bits_ & static_cast<Bits>(~b.bits_)));
    }

private:
    static constexpr Bits Bit(Enum v) noexcept {
        return static_cast<Bits>(Bits{1} << static_cast<unsigned>(v));
    }
    Bits bits_ = 0;
};

} // namespace quillet::platform
