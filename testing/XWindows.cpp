/*
 * Finds, focuses, clicks and closes top-level windows by asking the X server for its current state
 * over the caller's connection. The waits share one polling loop that repeats a query until it
 * holds or its deadline passes. Titles are read from window properties, and input is faked through
 * the XTEST extension. Windows belong to other clients and can vanish between two requests, so a
 * missing reply is an ordinary result here: the window counts as untitled, not viewable or gone.
 */
#include "testing/XWindows.h"

#include <xcb/xtest.h>

#include "testing/Deadline.h"

#include <cstdlib>
#include <memory>
#include <thread>

namespace quillet::testing {
namespace {

// xcb allocates replies with malloc and leaves them to the caller, so they need free rather than
// delete. A failed request gives a null reply.
struct TFree {
    void operator()(void* p) const noexcept { std::free(p); }
};
template <typename T> using TReply = std::unique_ptr<T, TFree>;

constexpr auto PollInterval = std::chrono::milliseconds(5);

// The 0 asks the server to create the atom if it does not exist yet, so XCB_ATOM_NONE means that
// the request itself failed. The length is passed along, so the name needs no terminating null.
xcb_atom_t Atom(xcb_connection_t* connection, std::string_view name) {
    TReply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        connection,
        xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(name.size()), name.data()),
        nullptr));
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

// The length limit counts units of four bytes: 1024 reads at most 4096 bytes, and a longer value
// is cut there.
std::string StringProperty(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t property,
                           xcb_atom_t type) {
    TReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, property, type, 0, 1024), nullptr));
    // A property that is not set comes back with format 0. One of another type than asked for
    // comes back without its value, which also ends as an empty string.
    if (!reply || reply->format != 8) {
        return {};
    }
    const auto* text = static_cast<const char*>(xcb_get_property_value(reply.get()));
    // The value has no terminating null, so its length must come from the reply.
    return {text, static_cast<std::size_t>(xcb_get_property_value_length(reply.get()))};
}

// Viewable is stricter than mapped: the ancestors must be mapped too. A destroyed window gives no
// reply and so counts as not viewable.
bool Viewable(xcb_connection_t* connection, xcb_window_t window) {
    TReply<xcb_get_window_attributes_reply_t> reply(xcb_get_window_attributes_reply(
        connection, xcb_get_window_attributes(connection, window), nullptr));
    return reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
}

// Asks `done()` until it holds (true) or `deadline` has passed (false). It is
// asked before the time left is, so a wait whose limit ran out while it slept
// still sees the state it waited for.
template <typename TDone> bool PollUntil(const TDeadline& deadline, TDone&& done) {
    for (;;) {
        if (done()) {
            return true;
        }
        if (deadline.Left().count() == 0) {
            return false;
        }
        std::this_thread::sleep_for(PollInterval);
    }
}

// Where the pointer is over `window`: raised, and the pointer moved to its
// middle, `window` is under the pointer (Under), or something else still is
// (Covered), or the window is gone (Gone).
enum class TPointed { Under, Covered, Gone };

// Makes one attempt and leaves repeating to the caller. The middle is computed in the window's own
// coordinates and then translated to the root's: a 240x120 window whose origin is at 100,50 is
// pointed at in 220,110.
TPointed PointAtMiddle(TXClient& client, xcb_window_t window) {
    xcb_connection_t* connection = client.Connection();
    const std::uint32_t above = XCB_STACK_MODE_ABOVE;
    xcb_configure_window(connection, window, XCB_CONFIG_WINDOW_STACK_MODE, &above);
    TReply<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr));
    if (!geometry) {
        return TPointed::Gone;
    }
    TReply<xcb_translate_coordinates_reply_t> at(xcb_translate_coordinates_reply(
        connection,
        xcb_translate_coordinates(connection, window, client.Root(),
                                  static_cast<std::int16_t>(geometry->width / 2),
                                  static_cast<std::int16_t>(geometry->height / 2)),
        nullptr));
    if (!at) {
        return TPointed::Gone;
    }
    // Detail 0 makes the motion absolute, so the coordinates are a place on the root window.
    xcb_test_fake_input(connection, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, client.Root(),
                        at->dst_x, at->dst_y, 0);
    client.Sync();
    TReply<xcb_query_pointer_reply_t> pointer(
        xcb_query_pointer_reply(connection, xcb_query_pointer(connection, client.Root()), nullptr));
    // The reply's child is the root's direct child under the pointer, so this can match only a
    // top-level window. A failed query counts as Covered and is tried again.
    return pointer && pointer->child == window ? TPointed::Under : TPointed::Covered;
}

} // namespace

std::string WindowTitle(TXClient& client, xcb_window_t window) {
    xcb_connection_t* connection = client.Connection();
    std::string title = StringProperty(connection, window, Atom(connection, "_NET_WM_NAME"),
                                       Atom(connection, "UTF8_STRING"));
    // An empty _NET_WM_NAME is treated like a missing one. WM_NAME is read with any type, as older
    // clients store it in various encodings.
    if (title.empty()) {
        title = StringProperty(connection, window, XCB_ATOM_WM_NAME, XCB_ATOM_ANY);
    }
    return title;
}

std::vector<xcb_window_t> VisibleWindows(TXClient& client, std::string_view title) {
    xcb_connection_t* connection = client.Connection();
    TReply<xcb_query_tree_reply_t> tree(
        xcb_query_tree_reply(connection, xcb_query_tree(connection, client.Root()), nullptr));
    std::vector<xcb_window_t> found;
    if (!tree) {
        return found;
    }
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    const int count = xcb_query_tree_children_length(tree.get());
    for (int i = 0; i < count; ++i) {
        // The cheaper test comes first, which spares hidden windows the requests for their title.
        if (Viewable(connection, children[i]) && WindowTitle(client, children[i]) == title) {
            found.push_back(children[i]);
        }
    }
    return found;
}

xcb_window_t WaitForWindow(TXClient& client, std::string_view title,
                           std::chrono::milliseconds timeout) {
    xcb_window_t found = 0;
    PollUntil(TDeadline(timeout), [&] {
        const std::vector<xcb_window_t> windows = VisibleWindows(client, title);
        // The list runs from bottom to top, so its last entry is the topmost match. 0 is never a
        // window's id and can stand for none.
        found = windows.empty() ? 0 : windows.back();
        return found != 0;
    });
    return found;
}

bool WaitUntilGone(TXClient& client, xcb_window_t window, std::chrono::milliseconds timeout) {
    return PollUntil(TDeadline(timeout), [&] { return !Viewable(client.Connection(), window); });
}

void FocusWindow(TXClient& client, xcb_window_t window) {
    // Should the window stop being viewable while it has the focus, the focus reverts to
    // PointerRoot, where keys follow the pointer.
    xcb_set_input_focus(client.Connection(), XCB_INPUT_FOCUS_POINTER_ROOT, window,
                        XCB_CURRENT_TIME);
    client.Sync();
}

bool ActivateWineWindow(TXClient& client, xcb_window_t window, std::chrono::milliseconds timeout) {
    xcb_connection_t* connection = client.Connection();
    const TDeadline deadline(timeout);
    // If the window kept an X focus it already had, the wait after the click would succeed at once
    // and prove nothing.
    FocusWindow(client, client.Root());

    // Raised, and the pointer in its middle, until it is the window under the
    // pointer: Wine restacks its windows when one of them is activated, which
    // can undo a raise made just before.
    TPointed pointed = TPointed::Covered;
    // Gone ends the loop as well, since no further attempt can bring the window back. Still
    // Covered after the loop means the time ran out.
    PollUntil(deadline, [&] {
        pointed = PointAtMiddle(client, window);
        return pointed != TPointed::Covered;
    });
    if (pointed != TPointed::Under) {
        return false;
    }
    // Button events take effect where the pointer is, so the click lands in the middle reached
    // above and the coordinates here stay 0.
    xcb_test_fake_input(connection, XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_test_fake_input(connection, XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    client.Sync();
    // A click on the window Wine already holds active activates nothing, and
    // Wine then moves no X focus: the two agree once the X focus is given to
    // it here.
    constexpr auto ActivationGrace = std::chrono::seconds(1);
    if (WaitForFocus(client, window, ActivationGrace)) {
        return true;
    }
    FocusWindow(client, window);
    return deadline.Left().count() > 0;
}

bool WaitForFocus(TXClient& client, xcb_window_t window, std::chrono::milliseconds timeout) {
    xcb_connection_t* connection = client.Connection();
    return PollUntil(TDeadline(timeout), [&] {
        TReply<xcb_get_input_focus_reply_t> focus(
            xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
        // Only the window itself counts: focus on one of its children does not end the wait.
        return focus && focus->focus == window;
    });
}

void SendDeleteWindow(TXClient& client, xcb_window_t window) {
    xcb_connection_t* connection = client.Connection();
    // Zeroed first, so the data words not set below go out as 0.
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = Atom(connection, "WM_PROTOCOLS");
    message.data.data32[0] = Atom(connection, "WM_DELETE_WINDOW");
    message.data.data32[1] = XCB_CURRENT_TIME;
    // With an empty event mask the server delivers the event to the client that created the
    // window, whatever events that client selected.
    xcb_send_event(connection, 0, window, XCB_EVENT_MASK_NO_EVENT,
                   reinterpret_cast<const char*>(&message));
    client.Sync();
}

} // namespace quillet::testing
