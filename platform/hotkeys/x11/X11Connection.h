#pragma once
// The X11 backend's connection (xcb): a connection of its own, the root windows
// of the display's screens, the XKB and raw key notifications it asked for, and what the
// server said went wrong.

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

namespace quillet::platform {

struct TFree {
    void operator()(void* p) const noexcept { std::free(p); }
};
// A reply (or event, or error) of xcb, freed with its owner.
template <typename T> using TReply = std::unique_ptr<T, TFree>;
using TError = TReply<xcb_generic_error_t>;

class TX11Connection {
public:
    // Connects to `display` (null: $DISPLAY); one line on stderr when that fails.
    explicit TX11Connection(const char* display);

    [[nodiscard]] xcb_connection_t* Get() const noexcept { return connection_.get(); }
    // The root window of every screen of the display.
    [[nodiscard]] const std::vector<xcb_window_t>& Roots() const noexcept { return roots_; }
    [[nodiscard]] bool Usable() const noexcept { return usable_; }
    // The event code of XKB's notifications; 0 when they are not selected (the
    // core MappingNotify then tells of mapping changes).
    [[nodiscard]] std::uint8_t XkbFirstEvent() const noexcept { return xkbFirstEvent_; }
    // Whether the server reports a held key's repeats as presses only (XKB's
    // detectable auto-repeat for this connection).
    [[nodiscard]] bool DetectableRepeat() const noexcept { return detectableRepeat_; }
    // The major opcode of the input extension when this connection receives
    // its raw key presses; 0 when it does not.
    [[nodiscard]] std::uint8_t RawKeysOpcode() const noexcept { return rawKeysOpcode_; }

    // Requests sent so far (for measurements); each request sent counts itself.
    void Count(std::uint64_t requests = 1) noexcept { requests_ += requests; }
    [[nodiscard]] std::uint64_t Requests() const noexcept { return requests_; }

    // Writes the first error of each kind (request and error code) to stderr
    // and drops later ones of that kind, so a repeated fault costs one line.
    // Errors that answer a question (a grab refused because another client
    // holds the key) are results, not faults, and never come here.
    void Report(const xcb_generic_error_t& error);

    // True once, when a connection that was usable has broken since the last call.
    bool JustLost() noexcept;

private:
    void WatchXkb();
    void WatchRawKeys();
    void AskForDetectableRepeat();

    struct TDisconnect {
        // Closing the connection ends every grab it holds.
        void operator()(xcb_connection_t* c) const noexcept { xcb_disconnect(c); }
    };
    std::unique_ptr<xcb_connection_t, TDisconnect> connection_;
    std::vector<xcb_window_t> roots_;
    bool usable_ = false;
    std::uint8_t xkbFirstEvent_ = 0;
    bool detectableRepeat_ = false;
    std::uint8_t rawKeysOpcode_ = 0;
    std::uint64_t requests_ = 0;
    std::vector<std::pair<unsigned, unsigned>> reported_;
};

} // namespace quillet::platform
