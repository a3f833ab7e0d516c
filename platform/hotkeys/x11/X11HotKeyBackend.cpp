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
#include <iterator>
#include <set>
#include <string>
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

// One passive grab under one screen's root window.
struct TRootGrab {
    xcb_window_t Root;
    TX11Grab Grab;
    friend bool operator==(const TRootGrab&, const TRootGrab&) = default;
    friend auto operator<=>(const TRootGrab&, const TRootGrab&) = default;
};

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

    // `grabs` on every screen's root window, sorted.
    [[nodiscard]] std::vector<TRootGrab> OnEveryRoot(const std::vector<TX11Grab>& grabs) const {
        std::vector<TRootGrab> placed;
        for (const xcb_window_t root : connection_.Roots()) {
            for (const TX11Grab& grab : grabs) {
                placed.push_back({root, grab});
            }
        }
        std::ranges::sort(placed);
        return placed;
    }

    // Grabs what of `grabs` is free and returns what it holds now, sorted. A
    // key (a keycode under one root) is held with all of its lock
    // combinations or not at all: when another client holds one of them, the
    // others of that key are given back, so that the key never works with
    // Caps Lock off and not with it on. One round trip (the first check waits
    // for the answers to all of them).
    std::vector<TRootGrab> GrabFree(const std::vector<TRootGrab>& grabs) {
        xcb_connection_t* c = connection_.Get();
        std::vector<xcb_void_cookie_t> cookies;
        cookies.reserve(grabs.size());
        for (const TRootGrab& g : grabs) {
            cookies.push_back(xcb_grab_key_checked(c, 0, g.Root, g.Grab.Mask, g.Grab.Keycode,
                                                   XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
        }
        connection_.Count(grabs.size());
        std::vector<TRootGrab> made;
        std::vector<std::pair<xcb_window_t, std::uint8_t>> refused;
        for (std::size_t i = 0; i < cookies.size(); ++i) {
            TError error(xcb_request_check(c, cookies[i]));
            if (!error) {
                made.push_back(grabs[i]);
                continue;
            }
            refused.emplace_back(grabs[i].Root, grabs[i].Grab.Keycode);
            if (error->error_code != XCB_ACCESS) {
                // BadAccess: another client holds it, the answer to the question.
                connection_.Report(*error);
            }
        }
        const auto partOfRefusedKey = [&](const TRootGrab& g) {
            return std::ranges::find(refused, std::pair{g.Root, g.Grab.Keycode}) != refused.end();
        };
        std::vector<TRootGrab> undo;
        std::ranges::copy_if(made, std::back_inserter(undo), partOfRefusedKey);
        std::erase_if(made, partOfRefusedKey);
        UngrabAll(undo);
        std::ranges::sort(made);
        return made;
    }

    // Gives back `grabs` in one batch and returns once the server has handled
    // them (one round trip), as the Windows service does: when a registration
    // has been given back, another program can take the key at once.
    void UngrabAll(const std::vector<TRootGrab>& grabs) {
        xcb_connection_t* c = connection_.Get();
        std::vector<xcb_void_cookie_t> cookies;
        cookies.reserve(grabs.size());
        for (const TRootGrab& g : grabs) {
            cookies.push_back(xcb_ungrab_key_checked(c, g.Grab.Keycode, g.Root, g.Grab.Mask));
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

// The combination as the user names it in messages ("Ctrl+Shift+Insert").
std::string Combination(UINT modifiers, UINT virtualKey) {
    std::string name;
    for (const auto& [flag, word] :
         {std::pair{MOD_CONTROL, "Ctrl+"}, std::pair{MOD_SHIFT, "Shift+"},
          std::pair{MOD_ALT, "Alt+"}, std::pair{MOD_WIN, "Win+"}}) {
        if ((modifiers & flag) != 0) {
            name += word;
        }
    }
    const THotKeyKey* key = FindHotKeyKey(virtualKey);
    name += key != nullptr ? std::string(key->Name) : "?";
    return name;
}

} // namespace

// ---- The registrations, between the keyboard and the windows ----

struct TX11HotKeyBackend::TState {
    struct TRegistration {
        HWND Window;
        int Id;
        std::uint64_t Ticket; // its presses find it by this, never by window and id
        UINT Modifiers;
        UINT VirtualKey;
        std::uint16_t Mask;            // the requested modifiers as X modifier bits
        std::vector<TRootGrab> Wanted; // what the keyboard map asks for (sorted)
        std::vector<TRootGrab> Grabs;  // what is grabbed now (sorted, part of Wanted)
        // Holds none of Wanted: its window was told WM_HOTKEYLOST, and the
        // key is taken back (WM_HOTKEYREGAINED) when it is free again.
        bool Lost = false;
        // Holds only part of Wanted, and stderr was told so.
        bool PartSaid = false;

        [[nodiscard]] std::vector<TRootGrab> Missing() const {
            std::vector<TRootGrab> missing;
            std::ranges::set_difference(Wanted, Grabs, std::back_inserter(missing));
            return missing;
        }
    };

    TX11Connection Connection;
    TX11Keyboard Keyboard{Connection};
    THotKeyWindows Windows;
    std::vector<TRegistration> Registrations;
    std::uint64_t Regrabs = 0;
    bool MappingDirty = false;
    // A key that a registration misses was pressed: another client may have
    // let it go, and it is asked for again.
    bool RetryDirty = false;
    // Which grabbed presses are the key going down.
    TX11PressJudge Presses{Connection.DetectableRepeat(), Connection.RawKeysOpcode() != 0};

    explicit TState(const char* display) : Connection(display) {
        if (Connection.Usable()) {
            xcb_flush(Connection.Get());
        }
    }

    // What `r`'s grabs now mean to the user, said once per change: a key held
    // only in part goes to stderr; a key held no longer (another client holds
    // every keycode that makes it, or none makes it any more) goes to stderr
    // and to its window as WM_HOTKEYLOST; a lost key held again, as
    // WM_HOTKEYREGAINED.
    void Review(TRegistration& r) {
        const std::string name = Combination(r.Modifiers, r.VirtualKey);
        if (r.Grabs.empty()) {
            if (!r.Lost) {
                r.Lost = true;
                r.PartSaid = false;
                std::fprintf(stderr, "quillet: the hot key %s no longer works: %s\n", name.c_str(),
                             r.Wanted.empty() ? "no key of the keyboard makes it now"
                                              : "another program holds every key that makes it");
                Windows.Post(r.Window, TMessage{WM_HOTKEYLOST, static_cast<WPARAM>(r.Id), 0, 0});
            }
            return;
        }
        if (r.Lost) {
            r.Lost = false;
            std::fprintf(stderr, "quillet: the hot key %s works again\n", name.c_str());
            Windows.Post(r.Window, TMessage{WM_HOTKEYREGAINED, static_cast<WPARAM>(r.Id), 0, 0});
        }
        const std::vector<TRootGrab> missing = r.Missing();
        if (missing.empty()) {
            r.PartSaid = false;
            return;
        }
        if (r.PartSaid) {
            return;
        }
        r.PartSaid = true;
        std::set<unsigned> keycodes;
        for (const TRootGrab& g : missing) {
            keycodes.insert(g.Grab.Keycode);
        }
        std::string list;
        for (const unsigned keycode : keycodes) {
            list += (list.empty() ? "" : ", ") + std::to_string(keycode);
        }
        std::fprintf(stderr,
                     "quillet: the hot key %s works only in part: another program holds the "
                     "key%s with keycode %s; the other keys that make it work\n",
                     name.c_str(), keycodes.size() > 1 ? "s" : "", list.c_str());
    }

    // Asks again for what `r` misses, keeping what it holds.
    void Retake(TRegistration& r) {
        std::vector<TRootGrab> taken = Keyboard.GrabFree(r.Missing());
        if (taken.empty()) {
            return;
        }
        r.Grabs.insert(r.Grabs.end(), taken.begin(), taken.end());
        std::ranges::sort(r.Grabs);
    }

    // Re-reads the mapping and grabs again, for their new keycodes and lock
    // masks, the registrations whose grabs that changes; the others that miss
    // keys ask for them again. All old grabs go (in one batch) before any new
    // one is made: a grab of one registration may be the old grab of another.
    void FollowMapping() {
        MappingDirty = false;
        if (!Keyboard.Reload()) {
            return;
        }
        std::vector<TRegistration*> changed;
        std::vector<TRegistration*> incomplete;
        std::vector<TRootGrab> old;
        for (TRegistration& r : Registrations) {
            const std::uint16_t mask = Keyboard.Map().MaskOfFlags(r.Modifiers);
            std::vector<TRootGrab> wanted =
                Keyboard.OnEveryRoot(Keyboard.Map().GrabsFor(r.VirtualKey, mask));
            r.Mask = mask;
            if (wanted != r.Wanted) {
                old.insert(old.end(), r.Grabs.begin(), r.Grabs.end());
                r.Grabs.clear();
                r.Wanted = std::move(wanted);
                changed.push_back(&r);
            } else if (r.Grabs.size() < r.Wanted.size()) {
                incomplete.push_back(&r);
            }
        }
        if (!changed.empty()) {
            ++Regrabs;
            Keyboard.UngrabAll(old);
        }
        for (TRegistration* r : changed) {
            r->Grabs = Keyboard.GrabFree(r->Wanted);
        }
        for (TRegistration* r : incomplete) {
            Retake(*r);
        }
        for (TRegistration* r : changed) {
            Review(*r);
        }
        for (TRegistration* r : incomplete) {
            Review(*r);
        }
    }

    // Asks again for the keys that registrations miss.
    void RetryMissing() {
        RetryDirty = false;
        for (TRegistration& r : Registrations) {
            if (r.Grabs.size() < r.Wanted.size()) {
                Retake(r);
                Review(r);
            }
        }
    }

    // A raw press of `keycode`: when a registration misses that key, the
    // client that held it may have let it go (X tells nobody when a grab
    // ends), so it is asked for again. That press went elsewhere; the next
    // one is the hot key.
    void OnRawPress(std::uint8_t keycode) {
        for (const TRegistration& r : Registrations) {
            if (r.Grabs.size() < r.Wanted.size() &&
                std::ranges::any_of(
                    r.Missing(), [&](const TRootGrab& g) { return g.Grab.Keycode == keycode; })) {
                RetryDirty = true;
                return;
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
            if (std::ranges::any_of(r.Grabs, [&](const TRootGrab& g) { return g.Grab == press; })) {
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
        Windows.Post(r->Window, HotKeyMessage(r->Id, r->Modifiers, r->VirtualKey), r->Ticket);
        return true;
    }

    // Delivers what the events posted, once they have been read.
    void DeliverPosted() {
        Windows.DeliverPosted([this](HWND, int, std::uint64_t ticket) {
            return std::ranges::any_of(Registrations,
                                       [&](const auto& r) { return r.Ticket == ticket; });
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
                OnRawPress(static_cast<std::uint8_t>(raw.detail & 0xFF));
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
        // Keys lost before were said already.
        std::erase_if(lost, [](const TRegistration& r) { return r.Lost; });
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
        std::vector<TRootGrab> grabs;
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
    });
}

bool TX11HotKeyBackend::RegisterHotKey(HWND window, int id, UINT modifiers, UINT virtualKey) {
    TState& s = *state_;
    if (!s.Connection.Usable() || !s.Windows.Contains(window) ||
        FindHotKeyKey(virtualKey) == nullptr) {
        return false;
    }
    modifiers &= MOD_ALT | MOD_CONTROL | MOD_SHIFT | MOD_WIN;
    const auto same = [&](const auto& r) {
        return (r.Window == window && r.Id == id) ||
               (r.Modifiers == modifiers && r.VirtualKey == virtualKey);
    };
    // A lost key was given up by its window (it was told so): a new request
    // replaces it.
    std::erase_if(s.Registrations, [&](const auto& r) { return r.Lost && same(r); });
    if (std::ranges::any_of(s.Registrations, same)) {
        return false;
    }
    const std::uint16_t mask = s.Keyboard.Map().MaskOfFlags(modifiers);
    std::vector<TRootGrab> wanted =
        s.Keyboard.OnEveryRoot(s.Keyboard.Map().GrabsFor(virtualKey, mask));
    std::vector<TRootGrab> grabs = s.Keyboard.GrabFree(wanted);
    const bool granted = !grabs.empty();
    if (granted) {
        s.Registrations.push_back({window, id, NewHotKeyTicket(), modifiers, virtualKey, mask,
                                   std::move(wanted), std::move(grabs)});
        s.Review(s.Registrations.back());
    }
    s.CheckConnection();
    return granted && s.Connection.Usable();
}

bool TX11HotKeyBackend::UnregisterHotKey(HWND window, int id) {
    TState& s = *state_;
    const auto found = std::ranges::find_if(
        s.Registrations, [&](const auto& r) { return r.Window == window && r.Id == id; });
    if (!s.Connection.Usable() || found == s.Registrations.end()) {
        return false;
    }
    const std::vector<TRootGrab> grabs = std::move(found->Grabs);
    s.Registrations.erase(found);
    s.Keyboard.UngrabAll(grabs);
    s.CheckConnection();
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
        // Called again while the events are read (a message box of an error
        // runs a loop): the outer call reads on and delivers at its end.
        if (!s.Connection.Usable() || s.Windows.Reading()) {
            return;
        }
        THotKeyWindows::TReading reading(s.Windows);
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
            if (s.RetryDirty && s.Connection.Usable()) {
                s.RetryMissing();
                continue;
            }
            break;
        }
        s.CheckConnection();
        reading.End();
        s.DeliverPosted();
    });
}

bool TX11HotKeyBackend::CatchesKeyPress(std::uint32_t keycode, std::uint32_t state) const noexcept {
    return state_->Connection.Usable() && keycode <= 0xFF && state <= 0xFFFF &&
           state_->Catching(static_cast<xcb_keycode_t>(keycode),
                            static_cast<std::uint16_t>(state)) != nullptr;
}

bool TX11HotKeyBackend::DeliverKeyPress(std::uint32_t keycode, std::uint32_t state) {
    // Posted only: delivered by the next DispatchPending, as every press is.
    return CatchesKeyPress(keycode, state) &&
           state_->OnKeyPress(static_cast<xcb_keycode_t>(keycode),
                              static_cast<std::uint16_t>(state));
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

std::size_t TX11HotKeyBackend::PostedCount() const noexcept {
    return state_->Windows.PostedCount();
}

} // namespace quillet::platform
