/*
 * Drives an X server over a private xcb connection. Lookups turn keysyms into keycodes and
 * modifier masks by asking the server each time, so they follow a changed mapping; the input
 * methods then inject those keycodes through XTest. Sync is the common barrier: it waits for the
 * server and moves key presses from xcb's queue into presses_, which TakeKeyPresses empties.
 * Everything but Connected and the destructor needs a working connection.
 */
#include "testing/XClient.h"

#include <xcb/xtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <utility>

namespace quillet::testing {
namespace {

// xcb allocates replies, errors and events with malloc and leaves them to the caller, so they need
// free, not delete.
struct TFree {
    void operator()(void* p) const noexcept { std::free(p); }
};
template <typename T> using TReply = std::unique_ptr<T, TFree>;

} // namespace

TXClient::TXClient(const char* display) {
    int screen = 0;
    connection_ = xcb_connect(display, &screen);
    // xcb_connect reports failure through an object in an error state, not through null, so the
    // destructor still has to disconnect it. root_ stays 0 then.
    if (!Connected()) {
        return;
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection_));
    // Screens can only be reached by stepping from the first: for display ":0.1" screen is 1, and
    // one step is made.
    for (int i = 0; i < screen; ++i) {
        xcb_screen_next(&it);
    }
    root_ = it.data->root;
}

TXClient::~TXClient() {
    if (connection_ != nullptr) {
        xcb_disconnect(connection_);
    }
}

bool TXClient::Connected() const noexcept {
    return connection_ != nullptr && xcb_connection_has_error(connection_) == 0;
}

std::vector<xcb_keysym_t> TXClient::KeysymsOf(xcb_keycode_t keycode) {
    TReply<xcb_get_keyboard_mapping_reply_t> reply(xcb_get_keyboard_mapping_reply(
        connection_, xcb_get_keyboard_mapping(connection_, keycode, 1), nullptr));
    if (!reply) {
        return {};
    }
    // One keycode was asked for, so the whole reply is its own row, including zero entries for
    // columns without a symbol.
    const xcb_keysym_t* keysyms = xcb_get_keyboard_mapping_keysyms(reply.get());
    return {keysyms, keysyms + xcb_get_keyboard_mapping_keysyms_length(reply.get())};
}

void TXClient::SetKeysyms(xcb_keycode_t keycode, const std::vector<xcb_keysym_t>& keysyms) {
    // The list's size is sent as the number of keysyms per keycode, so it must fit in 8 bits.
    xcb_change_keyboard_mapping(connection_, 1, keycode, static_cast<std::uint8_t>(keysyms.size()),
                                keysyms.data());
    Sync();
}

xcb_keycode_t TXClient::KeycodeOf(std::uint32_t keysym) {
    const xcb_setup_t* setup = xcb_get_setup(connection_);
    // The counter is an int because max_keycode may be 255: an 8-bit counter would wrap to 0 and
    // the loop would not end.
    for (int k = setup->min_keycode; k <= setup->max_keycode; ++k) {
        const auto keycode = static_cast<xcb_keycode_t>(k);
        const auto keysyms = KeysymsOf(keycode);
        if (std::ranges::find(keysyms, keysym) != keysyms.end()) {
            return keycode;
        }
    }
    return 0;
}

xcb_keycode_t TXClient::UnusedKeycode() {
    const xcb_setup_t* setup = xcb_get_setup(connection_);
    for (int k = setup->max_keycode; k >= setup->min_keycode; --k) {
        const auto keycode = static_cast<xcb_keycode_t>(k);
        const auto keysyms = KeysymsOf(keycode);
        // Keysym 0 is NoSymbol; a key with a symbol in any column is passed over.
        if (std::ranges::all_of(keysyms, [](xcb_keysym_t s) { return s == 0; })) {
            return keycode;
        }
    }
    return 0;
}

std::uint16_t TXClient::ModifierMaskOf(std::uint32_t keysym) {
    TReply<xcb_get_modifier_mapping_reply_t> reply(xcb_get_modifier_mapping_reply(
        connection_, xcb_get_modifier_mapping(connection_), nullptr));
    if (!reply) {
        return 0;
    }
    const xcb_keycode_t* keycodes = xcb_get_modifier_mapping_keycodes(reply.get());
    const int per = reply->keycodes_per_modifier;
    for (int m = 0; m < 8; ++m) {
        for (int i = 0; i < per; ++i) {
            // The table is flat, with `per` slots for each of the eight modifiers: with per = 4,
            // Control (m = 2) has slots 8 to 11 and yields the mask 1 << 2 = 4. Unused slots hold
            // 0.
            const xcb_keycode_t keycode = keycodes[m * per + i];
            if (keycode == 0) {
                continue;
            }
            const auto keysyms = KeysymsOf(keycode);
            if (std::ranges::find(keysyms, keysym) != keysyms.end()) {
                return static_cast<std::uint16_t>(1u << m);
            }
        }
    }
    return 0;
}

void TXClient::FocusOwnWindow() {
    window_ = xcb_generate_id(connection_);
    const std::uint32_t events = XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE;
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, root_, 0, 0, 200, 100, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK,
                      &events);
    xcb_map_window(connection_, window_);
    // Focus comes after mapping because the server refuses it to a window that is not viewable.
    xcb_set_input_focus(connection_, XCB_INPUT_FOCUS_POINTER_ROOT, window_, XCB_CURRENT_TIME);
    Sync();
}

void TXClient::KeyDown(xcb_keycode_t keycode) {
    xcb_test_fake_input(connection_, XCB_KEY_PRESS, keycode, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    // No reply is awaited here, so without the flush the key event could stay in xcb's output
    // buffer.
    xcb_flush(connection_);
}

void TXClient::KeyUp(xcb_keycode_t keycode) {
    xcb_test_fake_input(connection_, XCB_KEY_RELEASE, keycode, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_flush(connection_);
}

void TXClient::Type(xcb_keycode_t keycode, std::initializer_list<xcb_keycode_t> held) {
    for (xcb_keycode_t k : held) {
        xcb_test_fake_input(connection_, XCB_KEY_PRESS, k, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    }
    xcb_test_fake_input(connection_, XCB_KEY_PRESS, keycode, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_test_fake_input(connection_, XCB_KEY_RELEASE, keycode, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    // Released in reverse, as nested holds: Type(c, {ctrl, shift}) sends ctrl, shift and c down,
    // then c, shift and ctrl up.
    for (auto k = std::rbegin(held); k != std::rend(held); ++k) {
        xcb_test_fake_input(connection_, XCB_KEY_RELEASE, *k, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    }
    xcb_flush(connection_);
}

std::uint16_t TXClient::ModifierState() {
    TReply<xcb_query_pointer_reply_t> reply(
        xcb_query_pointer_reply(connection_, xcb_query_pointer(connection_, root_), nullptr));
    return reply ? reply->mask : 0;
}

bool TXClient::Grab(std::uint16_t modifiers, xcb_keycode_t keycode) {
    // The check waits for the server's verdict: null means granted, while a combination grabbed by
    // another client comes back as an error.
    TReply<xcb_generic_error_t> error(xcb_request_check(
        connection_, xcb_grab_key_checked(connection_, 0, root_, modifiers, keycode,
                                          XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC)));
    return !error;
}

void TXClient::Ungrab(std::uint16_t modifiers, xcb_keycode_t keycode) {
    xcb_ungrab_key(connection_, keycode, root_, modifiers);
    Sync();
}

bool TXClient::CanGrab(std::uint16_t modifiers, xcb_keycode_t keycode) {
    if (!Grab(modifiers, keycode)) {
        return false;
    }
    // This also drops a grab of the same combination that this client held before the call.
    Ungrab(modifiers, keycode);
    return true;
}

void TXClient::Sync() {
    // The server handles a connection's requests in order, so this reply proves the earlier ones
    // are done. Events sent before it have been read by then, and polling without waiting finds
    // them.
    TReply<xcb_get_input_focus_reply_t> reply(
        xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    while (TReply<xcb_generic_event_t> event{xcb_poll_for_event(connection_)}) {
        // The top bit marks events sent by another client with SendEvent; masking it counts those
        // too. Everything other than a key press is discarded.
        if ((event->response_type & 0x7F) == XCB_KEY_PRESS) {
            presses_.push_back(reinterpret_cast<xcb_key_press_event_t*>(event.get())->detail);
        }
    }
}

std::vector<xcb_keycode_t> TXClient::TakeKeyPresses() {
    Sync();
    return std::exchange(presses_, {});
}

} // namespace quillet::testing
