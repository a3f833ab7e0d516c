#pragma once
// Tells the presses that the X11 backend's grabs report apart: the key going
// down (a hot key press) from the same key still held (a repeat, or a key that
// was already down when a grab first saw it). It sees only what the backend
// reads from the server, in order; no connection is needed.
//
// A key whose press counted is held until its release: its further presses
// are repeats. Without XKB's detectable auto-repeat the server puts a release
// with the press's own time stamp before each repeat; with it, such a pair is
// two quick presses (as XTest can make) and both count. Where the connection
// receives XInput's raw key presses (the key going down, whoever has the
// keyboard, with the time stamp of the press a grab reports for it), a grabbed
// press without its raw press is a key already down: its first press went
// elsewhere (to a menu holding the keyboard, or to the focused window with
// other modifiers). That rule holds once a raw press has arrived: a server
// that accepts the selection and never sends one would otherwise make every
// press a repeat.

#include <array>
#include <cstdint>
#include <vector>

namespace quillet::platform {

class TX11PressJudge {
public:
    // `detectableRepeat`: the server reports a held key's repeats as presses
    // only. `rawPresses`: the connection selected XInput's raw key presses.
    TX11PressJudge(bool detectableRepeat, bool rawPresses) noexcept;

    // A raw press of `keycode` at `time`.
    void RawPress(std::uint8_t keycode, std::uint32_t time) noexcept;
    // A release that a grab reported.
    void Release(std::uint8_t keycode, std::uint32_t time) noexcept;
    // A press that a grab reported; true when it is the key going down.
    [[nodiscard]] bool Press(std::uint8_t keycode, std::uint32_t time);

private:
    bool detectableRepeat_;
    bool rawPresses_;
    bool rawPressSeen_ = false;
    // The keys whose press counted and whose release has not come yet.
    std::vector<std::uint8_t> held_;
    // The time stamp of each key's last raw press not yet matched by a press.
    std::array<std::uint32_t, 256> rawPressTimes_{};
    std::uint8_t lastReleased_ = 0;
    std::uint32_t lastReleaseTime_ = 0;
};

} // namespace quillet::platform
