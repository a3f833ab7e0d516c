#pragma once
// Tells the presses among the portal's signals apart, as TX11PressJudge does
// for the X11 grabs: the key going down from the same key still held. It sees
// only the Activated and Deactivated signals the backend reads from the
// portal's current owner, in order, with the time each was read; no bus is
// needed.
//
// The desktops send Activated when a key goes down and again at each repeat
// of the keyboard, then one Deactivated when it is let go. A shortcut whose
// Activated counted is held until its Deactivated: further Activated signals
// before it (repeats, or a flood) are the same press. Time stamps are not
// read: KDE's Wayland sessions send 0. Until the portal has sent a
// Deactivated, nothing says whether it ever will (a portal that never does
// would otherwise make every press after the first a repeat): then the
// keyboard's cadence tells a repeat, an Activated of a key whose last
// Activated was read less than RepeatGap before (the desktops repeat a held
// key after 500-660 ms, then every 30-40 ms). A new portal (its owner
// changed) starts afresh.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quillet::platform::portal {

class TPortalPressJudge {
public:
    // Longer than a keyboard waits before it repeats a held key, in µs.
    static constexpr std::uint64_t RepeatGap = 1'000'000;

    // Activated for `id`, read at `now` (µs of a monotonic clock); true when
    // it is the key going down.
    [[nodiscard]] bool Activated(std::string_view id, std::uint64_t now);
    // Deactivated for `id`.
    void Deactivated(std::string_view id);
    // The portal went away or another owns it now: nothing is held.
    void Reset() noexcept;

private:
    struct THeld {
        std::string Id;
        std::uint64_t Last; // when its last Activated was read
    };
    bool deactivatedSeen_ = false;
    std::vector<THeld> held_;
};

} // namespace quillet::platform::portal
