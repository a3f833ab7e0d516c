#include "platform/hotkeys/x11/X11HotKeyBackend.h"

#include "platform/Exceptions.h"
#include "platform/hotkeys/HotKeyKeys.h"
#include "platform/hotkeys/HotKeyWindows.h"
#include "platform/hotkeys/x11/X11Connection.h"
#include "platform/hotkeys/x11/X11KeyboardMap.h"
#include "platform/hotkeys/x11/X11PressJudge.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <utility>
#include <vector>

#include <xcb/xcb.h>
#include <xcb/xinput.h>
// The XKB protocol header names a structure member `explicit`, a C++ keyword;
// it is renamed for this one inclusion (we never use that member).
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

namespace quillet::platform {
namespace {

// ---- The keyboard: its map as the server reports it, and the grabs ----

// The keyboard map the server last reported (what keycodes, masks and grabs
// follow from it is TX11KeyboardMap's), and the passive grabs on the root
// window that hold a combination.
class TX11Keyboard {
public:
    explicit TX11Keyboard(TX11Connection& connection) : connection_(connection) {
        if (connection_.Usable()) {
            Reload();
        }
    }

    // Reads the mapping again; true when it differs from the one held.
    bool Reload() {
        TX11KeyboardMap fresh = Load();
        if (fresh == map_) {
            return false;
        }
        map_ = std::move(fresh);
        return true;
    }

    [[nodiscard]] const TX11KeyboardMap& Map() const noexcept { return map_; }

    // Grabs all of `grabs` or none: a refused grab undoes the others. One
    // round trip (the first check waits for the answers to all of them).
    bool GrabAll(const std::vector<TX11Grab>& grabs) {
        xcb_connection_t* c = connection_.Get();
        std::vector<xcb_void_cookie_t> cookies;
        cookies.reserve(grabs.size());
        for (const TX11Grab& grab : grabs) {
            cookies.push_back(xcb_grab_key_checked(c, 0, connection_.Root(), grab.Mask,
                                                   grab.Keycode, XCB_GRAB_MODE_ASYNC,
                                                   XCB_GRAB_MODE_ASYNC));
        }
        connection_.Count(grabs.size());
        std::vector<TX11Grab> made;
        for (std::size_t i = 0; i < cookies.size(); ++i) {
            TError error(xcb_request_check(c, cookies[i]));
            if (!error) {
                made.push_back(grabs[i]);
            } else if (error->error_code != XCB_ACCESS) {
                // BadAccess: another client holds it, the answer to the question.
                connection_.Report(*error);
            }
        }
        if (made.size() == grabs.size()) {
            return true;
        }
        UngrabAll(made);
        return false;
    }

    // Gives back `grabs` in one batch and returns once the server has handled
    // them (one round trip), as the Windows service does: when a registration
    // has been given back, another program can take the key at once.
    void UngrabAll(const std::vector<TX11Grab>& grabs) {
        xcb_connection_t* c = connection_.Get();
        std::vector<xcb_void_cookie_t> cookies;
        cookies.reserve(grabs.size());
        for (const TX11Grab& grab : grabs) {
            cookies.push_back(
                xcb_ungrab_key_checked(c, grab.Keycode, connection_.Root(), grab.Mask));
        }
        connection_.Count(grabs.size());
        for (const xcb_void_cookie_t cookie : cookies) {
            if (TError error(xcb_request_check(c, cookie)); error) {
                connection_.Report(*error);
            }
        }
    }

private:
    TX11KeyboardMap Load() {
        xcb_connection_t* c = connection_.Get();
        const xcb_setup_t* setup = xcb_get_setup(c);
        const auto count = static_cast<std::uint8_t>(setup->max_keycode - setup->min_keycode + 1);
        const auto mappingCookie = xcb_get_keyboard_mapping(c, setup->min_keycode, count);
        const auto modifierCookie = xcb_get_modifier_mapping(c);
        connection_.Count(2);
        xcb_generic_error_t* mappingError = nullptr;
        xcb_generic_error_t* modifierError = nullptr;
        TReply<xcb_get_keyboard_mapping_reply_t> mapping(
            xcb_get_keyboard_mapping_reply(c, mappingCookie, &mappingError));
        TReply<xcb_get_modifier_mapping_reply_t> modifiers(
            xcb_get_modifier_mapping_reply(c, modifierCookie, &modifierError));
        for (xcb_generic_error_t* raw : {mappingError, modifierError}) {
            if (TError error(raw); error) {
                connection_.Report(*error);
            }
        }
        std::uint8_t minKeycode = 0;
        std::uint8_t perKeycode = 0;
        std::vector<std::uint32_t> keysyms;
        if (mapping) {
            minKeycode = setup->min_keycode;
            perKeycode = mapping->keysyms_per_keycode;
            const xcb_keysym_t* first = xcb_get_keyboard_mapping_keysyms(mapping.get());
            keysyms.assign(first, first + xcb_get_keyboard_mapping_keysyms_length(mapping.get()));
        }
        std::array<std::vector<std::uint8_t>, 8> modifierKeycodes;
        if (modifiers) {
            const xcb_keycode_t* keycodes = xcb_get_modifier_mapping_keycodes(modifiers.get());
            const std::size_t per = modifiers->keycodes_per_modifier;
            for (std::size_t m = 0; m < modifierKeycodes.size(); ++m) {
                modifierKeycodes[m].assign(keycodes + m * per, keycodes + (m + 1) * per);
            }
        }
        return {minKeycode, perKeycode, std::move(keysyms), std::move(modifierKeycodes)};
    }

    TX11Connection& connection_;
    TX11KeyboardMap map_;
};

} // namespace

std::uint32_t X11KeysymForVirtualKey(UINT virtualKey) noexcept {
    const THotKeyKey* key = FindHotKeyKey(virtualKey);
    return key != nullptr ? key->Keysym : 0;
}

// ---- The registrations, between the keyboard and the windows ----

struct TX11HotKeyBackend::TState {
    struct TRegistration {
        HWND Window;
        int Id;
        UINT Modifiers;
        UINT VirtualKey;
        std::uint16_t Mask;          // the requested modifiers as X modifier bits
        std::vector<TX11Grab> Grabs; // what is grabbed now (sorted)
    };

    TX11Connection Connection;
    TX11Keyboard Keyboard{Connection};
    THotKeyWindows Windows;
    std::vector<TRegistration> Registrations;
    std::uint64_t Regrabs = 0;
    bool MappingDirty = false;
    // Which grabbed presses are the key going down.
    TX11PressJudge Presses{Connection.DetectableRepeat(), Connection.RawKeysOpcode() != 0};

    explicit TState(const char* display) : Connection(display) {
        if (Connection.Usable()) {
            xcb_flush(Connection.Get());
        }
    }

    // Re-reads the mapping and grabs again, for their new keycodes and lock
    // masks, the registrations whose grabs that changes. All old grabs go
    // (in one batch) before any new one is made: a grab of one registration
    // may be the old grab of another.
    void FollowMapping() {
        MappingDirty = false;
        if (!Keyboard.Reload()) {
            return;
        }
        std::vector<std::pair<TRegistration*, std::vector<TX11Grab>>> changed;
        std::vector<TX11Grab> old;
        for (TRegistration& r : Registrations) {
            const std::uint16_t mask = Keyboard.Map().MaskOfFlags(r.Modifiers);
            std::vector<TX11Grab> grabs = Keyboard.Map().GrabsFor(r.VirtualKey, mask);
            r.Mask = mask;
            if (grabs != r.Grabs) {
                old.insert(old.end(), r.Grabs.begin(), r.Grabs.end());
                r.Grabs.clear();
                changed.emplace_back(&r, std::move(grabs));
            }
        }
        if (changed.empty()) {
            return;
        }
        ++Regrabs;
        Keyboard.UngrabAll(old);
        for (auto& [registration, grabs] : changed) {
            // A grab refused now (another client took the key meanwhile) leaves
            // the registration without keys until the next mapping change.
            if (Keyboard.GrabAll(grabs)) {
                registration->Grabs = std::move(grabs);
            }
        }
    }

    // The registration whose grabs catch a press of `keycode` with `state`.
    [[nodiscard]] const TRegistration* Catching(xcb_keycode_t keycode,
                                                std::uint16_t state) const noexcept {
        // Exactly as the server matches a grab: a keypad key is one only
        // while Num Lock is off.
        const TX11Grab press{keycode, static_cast<std::uint16_t>(state & X11CoreModifierBits)};
        for (const TRegistration& r : Registrations) {
            if (std::ranges::binary_search(r.Grabs, press)) {
                return &r;
            }
        }
        return nullptr;
    }

    // Returns whether a registration caught the press; its WM_HOTKEY is posted.
    bool OnKeyPress(xcb_keycode_t keycode, std::uint16_t state) {
        const TRegistration* r = Catching(keycode, state);
        if (r == nullptr) {
            return false;
        }
        Windows.Post(r->Window, HotKeyMessage(r->Id, r->Modifiers, r->VirtualKey));
        return true;
    }

    // Delivers what the events posted, once they have been read.
    void DeliverPosted() {
        Windows.DeliverPosted([this](HWND window, int id) {
            return std::ranges::any_of(
                Registrations, [&](const auto& r) { return r.Window == window && r.Id == id; });
        });
    }

    // A press that one of our grabs reported: a held key repeating is not
    // pressed again, so only its first press is a hot key, and a key that was
    // already down when the grab first saw it is not pressed then either.
    void OnGrabbedPress(const xcb_key_press_event_t& press) {
        if (Presses.Press(press.detail, press.time)) {
            OnKeyPress(press.detail, press.state);
        }
    }

    void OnEvent(const xcb_generic_event_t& event) {
        const auto type = static_cast<std::uint8_t>(event.response_type & 0x7F);
        if (type == 0) {
            Connection.Report(reinterpret_cast<const xcb_generic_error_t&>(event));
        } else if (type == XCB_KEY_PRESS) {
            OnGrabbedPress(reinterpret_cast<const xcb_key_press_event_t&>(event));
        } else if (type == XCB_KEY_RELEASE) {
            const auto& release = reinterpret_cast<const xcb_key_release_event_t&>(event);
            Presses.Release(release.detail, release.time);
        } else if (type == XCB_GE_GENERIC && Connection.RawKeysOpcode() != 0) {
            const auto& generic = reinterpret_cast<const xcb_ge_generic_event_t&>(event);
            if (generic.extension == Connection.RawKeysOpcode() &&
                generic.event_type == XCB_INPUT_RAW_KEY_PRESS) {
                const auto& raw = reinterpret_cast<const xcb_input_raw_key_press_event_t&>(event);
                Presses.RawPress(static_cast<std::uint8_t>(raw.detail & 0xFF), raw.time);
            }
        } else if (type == XCB_MAPPING_NOTIFY) {
            const auto& notify = reinterpret_cast<const xcb_mapping_notify_event_t&>(event);
            if (notify.request != XCB_MAPPING_POINTER) {
                MappingDirty = true;
            }
        } else if (Connection.XkbFirstEvent() != 0 && type == Connection.XkbFirstEvent()) {
            // The XKB event's kind is the byte after the response type.
            if (event.pad0 == XCB_XKB_MAP_NOTIFY || event.pad0 == XCB_XKB_NEW_KEYBOARD_NOTIFY) {
                MappingDirty = true;
            }
        }
    }

    // When the connection has just broken, every registration has ended with
    // it: each window hears of its own (WM_HOTKEYLOST), and stderr gets one line.
    void CheckConnection() {
        if (!Connection.JustLost()) {
            return;
        }
        std::vector<TRegistration> lost = std::exchange(Registrations, {});
        std::fprintf(stderr,
                     "quillet: the X connection was lost; %zu hot key(s) are no longer "
                     "registered\n",
                     lost.size());
        for (const TRegistration& r : lost) {
            Windows.Post(r.Window, TMessage{WM_HOTKEYLOST, static_cast<WPARAM>(r.Id), 0, 0});
        }
    }
};

TX11HotKeyBackend::TX11HotKeyBackend(const char* display)
    : state_(std::make_unique<TState>(display)) {}

TX11HotKeyBackend::~TX11HotKeyBackend() = default;

HWND TX11HotKeyBackend::AllocateWindow(TWndMethod method) {
    return state_->Windows.Allocate(std::move(method));
}

void TX11HotKeyBackend::DeallocateWindow(HWND window) noexcept {
    GuardCallback([&] {
        TState& s = *state_;
        if (!s.Windows.Contains(window)) {
            return;
        }
        std::vector<TX11Grab> grabs;
        for (const auto& r : s.Registrations) {
            if (r.Window == window) {
                grabs.insert(grabs.end(), r.Grabs.begin(), r.Grabs.end());
            }
        }
        std::erase_if(s.Registrations, [window](const auto& r) { return r.Window == window; });
        s.Windows.Release(window);
        if (s.Connection.Usable()) {
            s.Keyboard.UngrabAll(grabs);
        }
        s.CheckConnection();
        s.DeliverPosted();
    });
}

bool TX11HotKeyBackend::RegisterHotKey(HWND window, int id, UINT modifiers, UINT virtualKey) {
    TState& s = *state_;
    if (!s.Connection.Usable() || !s.Windows.Contains(window) ||
        X11KeysymForVirtualKey(virtualKey) == 0) {
        return false;
    }
    modifiers &= MOD_ALT | MOD_CONTROL | MOD_SHIFT | MOD_WIN;
    const bool taken = std::ranges::any_of(s.Registrations, [&](const auto& r) {
        return (r.Window == window && r.Id == id) ||
               (r.Modifiers == modifiers && r.VirtualKey == virtualKey);
    });
    if (taken) {
        return false;
    }
    const std::uint16_t mask = s.Keyboard.Map().MaskOfFlags(modifiers);
    std::vector<TX11Grab> grabs = s.Keyboard.Map().GrabsFor(virtualKey, mask);
    const bool granted = !grabs.empty() && s.Keyboard.GrabAll(grabs);
    if (granted) {
        s.Registrations.push_back({window, id, modifiers, virtualKey, mask, std::move(grabs)});
    }
    s.CheckConnection();
    const bool held = granted && s.Connection.Usable();
    s.DeliverPosted();
    return held;
}

bool TX11HotKeyBackend::UnregisterHotKey(HWND window, int id) {
    TState& s = *state_;
    const auto found = std::ranges::find_if(
        s.Registrations, [&](const auto& r) { return r.Window == window && r.Id == id; });
    if (!s.Connection.Usable() || found == s.Registrations.end()) {
        return false;
    }
    const std::vector<TX11Grab> grabs = std::move(found->Grabs);
    s.Registrations.erase(found);
    s.Keyboard.UngrabAll(grabs);
    s.CheckConnection();
    s.DeliverPosted();
    return true;
}

LRESULT TX11HotKeyBackend::DefWindowProc(HWND, UINT, WPARAM, LPARAM) {
    return 0;
}

int TX11HotKeyBackend::EventDescriptor() const noexcept {
    return state_->Connection.Usable() ? xcb_get_file_descriptor(state_->Connection.Get()) : -1;
}

void TX11HotKeyBackend::DispatchPending() noexcept {
    GuardCallback([&] {
        TState& s = *state_;
        if (!s.Connection.Usable()) {
            return;
        }
        for (;;) {
            TReply<xcb_generic_event_t> event(xcb_poll_for_event(s.Connection.Get()));
            if (event) {
                s.OnEvent(*event);
                continue;
            }
            // A burst of mapping notifications is followed once, after the
            // burst has been read. Following it waits for replies, which may
            // queue new events: the loop reads them too.
            if (s.MappingDirty && s.Connection.Usable()) {
                s.FollowMapping();
                continue;
            }
            break;
        }
        s.CheckConnection();
        s.DeliverPosted();
    });
}

bool TX11HotKeyBackend::CatchesKeyPress(std::uint32_t keycode, std::uint32_t state) const noexcept {
    return state_->Connection.Usable() && keycode <= 0xFF && state <= 0xFFFF &&
           state_->Catching(static_cast<xcb_keycode_t>(keycode),
                            static_cast<std::uint16_t>(state)) != nullptr;
}

bool TX11HotKeyBackend::DeliverKeyPress(std::uint32_t keycode, std::uint32_t state) {
    const bool caught =
        CatchesKeyPress(keycode, state) &&
        state_->OnKeyPress(static_cast<xcb_keycode_t>(keycode), static_cast<std::uint16_t>(state));
    state_->DeliverPosted();
    return caught;
}

bool TX11HotKeyBackend::Connected() const noexcept {
    return state_->Connection.Usable();
}

std::uint64_t TX11HotKeyBackend::RequestCount() const noexcept {
    return state_->Connection.Requests();
}

std::uint64_t TX11HotKeyBackend::RegrabCount() const noexcept {
    return state_->Regrabs;
}

} // namespace quillet::platform
