#include "platform/hotkeys/x11/X11Connection.h"

#include <algorithm>
#include <cstdio>

#include <xcb/xinput.h>
// The XKB protocol header names a structure member `explicit`, a C++ keyword;
// it is renamed for this one inclusion (we never use that member).
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

namespace quillet::platform {

TX11Connection::TX11Connection(const char* display) {
    int screenNumber = 0;
    connection_.reset(xcb_connect(display, &screenNumber));
    if (xcb_connection_has_error(connection_.get()) != 0) {
        std::fprintf(stderr, "quillet: no X display; system-wide hot keys are not available\n");
        return;
    }
    // A display of several screens (":0.0", ":0.1") has a root window each; a
    // grab holds only under its own root, so every root is grabbed and the
    // screen the user works on does not matter.
    for (xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection_.get()));
         screens.rem > 0; xcb_screen_next(&screens)) {
        roots_.push_back(screens.data->root);
    }
    if (screenNumber < 0 || static_cast<std::size_t>(screenNumber) >= roots_.size()) {
        std::fprintf(stderr, "quillet: the X display has no such screen\n");
        roots_.clear();
        return;
    }
    usable_ = true;
    WatchXkb();
    WatchRawKeys();
}

void TX11Connection::Report(const xcb_generic_error_t& error) {
    const std::pair<unsigned, unsigned> kind{error.major_code, error.error_code};
    if (std::ranges::find(reported_, kind) != reported_.end()) {
        return;
    }
    reported_.push_back(kind);
    std::fprintf(stderr,
                 "quillet: X error %u on request %u.%u (resource 0x%x); hot keys may not "
                 "work as asked, and later errors of this kind are not shown\n",
                 static_cast<unsigned>(error.error_code), static_cast<unsigned>(error.major_code),
                 static_cast<unsigned>(error.minor_code), static_cast<unsigned>(error.resource_id));
}

bool TX11Connection::JustLost() noexcept {
    if (usable_ && xcb_connection_has_error(connection_.get()) != 0) {
        usable_ = false;
        return true;
    }
    return false;
}

// Asks for XKB map notifications. A client that initialised XKB receives
// the core MappingNotify only for what it selected, so both are selected;
// when the server refuses the selection, the core MappingNotify that XKB
// keeps sending for key symbols is what remains.
void TX11Connection::WatchXkb() {
    xcb_connection_t* c = connection_.get();
    const xcb_query_extension_reply_t* extension = xcb_get_extension_data(c, &xcb_xkb_id);
    Count();
    if (extension == nullptr || extension->present == 0) {
        return;
    }
    const xcb_xkb_use_extension_cookie_t cookie =
        xcb_xkb_use_extension(c, XCB_XKB_MAJOR_VERSION, XCB_XKB_MINOR_VERSION);
    Count();
    xcb_generic_error_t* rawError = nullptr;
    TReply<xcb_xkb_use_extension_reply_t> reply(xcb_xkb_use_extension_reply(c, cookie, &rawError));
    if (TError error(rawError); error) {
        Report(*error);
    }
    if (!reply || reply->supported == 0) {
        return;
    }
    AskForDetectableRepeat();
    constexpr auto events = static_cast<std::uint16_t>(XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY |
                                                       XCB_XKB_EVENT_TYPE_MAP_NOTIFY);
    constexpr std::uint16_t allMapParts = 0xFF;
    const xcb_void_cookie_t select = xcb_xkb_select_events_checked(
        c, XCB_XKB_ID_USE_CORE_KBD, events, 0, events, allMapParts, allMapParts, nullptr);
    Count();
    if (TError error(xcb_request_check(c, select)); error) {
        Report(*error);
        return;
    }
    xkbFirstEvent_ = extension->first_event;
}

// Asks the input extension (2.1 or later) for every raw key press. A raw
// press is the key going down, whoever has the keyboard or a grab, and
// never a repeat; it has the time stamp of the press event that a grab
// reports for it. A grabbed press without one is a held key repeating
// (the first press went elsewhere: to a menu holding the keyboard, or to
// the focused window with other modifiers), once the server has sent any
// raw press at all (X11PressJudge.h).
void TX11Connection::WatchRawKeys() {
    xcb_connection_t* c = connection_.get();
    const xcb_query_extension_reply_t* extension = xcb_get_extension_data(c, &xcb_input_id);
    Count();
    if (extension == nullptr || extension->present == 0) {
        return;
    }
    const xcb_input_xi_query_version_cookie_t cookie = xcb_input_xi_query_version(c, 2, 2);
    Count();
    xcb_generic_error_t* rawError = nullptr;
    TReply<xcb_input_xi_query_version_reply_t> reply(
        xcb_input_xi_query_version_reply(c, cookie, &rawError));
    if (TError error(rawError); error) {
        Report(*error);
    }
    if (!reply || reply->major_version < 2 ||
        (reply->major_version == 2 && reply->minor_version < 1)) {
        return;
    }
    struct {
        xcb_input_event_mask_t Head;
        std::uint32_t Mask;
    } mask{{XCB_INPUT_DEVICE_ALL_MASTER, 1}, XCB_INPUT_XI_EVENT_MASK_RAW_KEY_PRESS};
    // Raw events go to the root windows that selected them: every screen's.
    std::vector<xcb_void_cookie_t> selects;
    for (const xcb_window_t root : roots_) {
        selects.push_back(xcb_input_xi_select_events_checked(c, root, 1, &mask.Head));
    }
    Count(selects.size());
    bool refused = false;
    for (const xcb_void_cookie_t select : selects) {
        if (TError error(xcb_request_check(c, select)); error) {
            Report(*error);
            refused = true;
        }
    }
    if (refused) {
        return;
    }
    rawKeysOpcode_ = extension->major_opcode;
}

// Asks XKB to report a held key's repeats as presses without the release
// that the server otherwise puts before each of them, so that a repeat can
// be told from a new press. Without it (no XKB, or refused), a repeat is
// still known by its release and press sharing one time stamp.
void TX11Connection::AskForDetectableRepeat() {
    xcb_connection_t* c = connection_.get();
    constexpr std::uint32_t flag = XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT;
    const xcb_xkb_per_client_flags_cookie_t cookie =
        xcb_xkb_per_client_flags(c, XCB_XKB_ID_USE_CORE_KBD, flag, flag, 0, 0, 0);
    Count();
    xcb_generic_error_t* rawError = nullptr;
    TReply<xcb_xkb_per_client_flags_reply_t> reply(
        xcb_xkb_per_client_flags_reply(c, cookie, &rawError));
    if (TError error(rawError); error) {
        Report(*error);
    }
    detectableRepeat_ = reply && (reply->value & flag) != 0;
}

} // namespace quillet::platform
