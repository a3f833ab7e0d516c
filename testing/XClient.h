#pragma once
// "Another X client" for tests and measurements: a connection of its own that
// can hold the focus in a window, inject keys with XTest, grab keys, change the
// keyboard mapping and see the key events it receives.

#include <xcb/xcb.h>

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace quillet::testing {

class TXClient {
public:
    // Connects to `display` (null: $DISPLAY), on its screen; Connected()
    // tells whether that worked.
    explicit TXClient(const char* display = nullptr);
    ~TXClient();
    TXClient(const TXClient&) = delete;
    TXClient& operator=(const TXClient&) = delete;

    [[nodiscard]] bool Connected() const noexcept;
    [[nodiscard]] xcb_connection_t* Connection() const noexcept { return connection_; }
    [[nodiscard]] xcb_window_t Root() const noexcept { return root_; }

    // The first keycode that produces `keysym` (0: none), from the current mapping.
    [[nodiscard]] xcb_keycode_t KeycodeOf(std::uint32_t keysym);
    // A keycode that produces no symbol at all (0: none).
    [[nodiscard]] xcb_keycode_t UnusedKeycode();
    // The modifier mask of the modifier that holds a key producing `keysym` (0: none).
    [[nodiscard]] std::uint16_t ModifierMaskOf(std::uint32_t keysym);
    // The keysyms of `keycode` and their replacement.
    [[nodiscard]] std::vector<xcb_keysym_t> KeysymsOf(xcb_keycode_t keycode);
    void SetKeysyms(xcb_keycode_t keycode, const std::vector<xcb_keysym_t>& keysyms);

    // Creates a window, maps it and gives it the input focus; it receives key events.
    void FocusOwnWindow();
    // Presses `keycode` and keeps it down (the server repeats it while it is
    // held, as a keyboard does), and lets it go.
    void KeyDown(xcb_keycode_t keycode);
    void KeyUp(xcb_keycode_t keycode);
    // Presses `keycode` while holding `held` (pressed first, released last).
    void Type(xcb_keycode_t keycode, std::initializer_list<xcb_keycode_t> held = {});
    // The current modifier and lock state of the keyboard.
    [[nodiscard]] std::uint16_t ModifierState();

    // A checked passive grab on the root window; true when granted.
    bool Grab(std::uint16_t modifiers, xcb_keycode_t keycode);
    void Ungrab(std::uint16_t modifiers, xcb_keycode_t keycode);
    // Whether nobody else holds the combination: this client's grab of it is
    // granted (and given back at once).
    bool CanGrab(std::uint16_t modifiers, xcb_keycode_t keycode);

    // Waits until the server has handled every request sent so far.
    void Sync();
    // After a Sync: the keycodes of the key presses this client has received
    // since the last call.
    std::vector<xcb_keycode_t> TakeKeyPresses();

private:
    xcb_connection_t* connection_ = nullptr;
    xcb_window_t root_ = 0;
    xcb_window_t window_ = 0;
    std::vector<xcb_keycode_t> presses_;
};

} // namespace quillet::testing
