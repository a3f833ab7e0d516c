#include "platform/HotKeyBackend_x11.h"

#include "platform/Exceptions.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include <xcb/xcb.h>
// The XKB protocol header names a structure member `explicit`, a C++ keyword;
// it is renamed for this one inclusion (we never use that member).
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

namespace quillet::platform {

// On X11 a message window is only a procedure: the grabs live on the root window
// and the backend knows which window each registration belongs to.
struct TMessageWindow {
    TWndMethod Method;
};

namespace {

struct TKeysymEntry {
    UINT VirtualKey;
    std::uint32_t Keysym;
};

// Every key the hot key component can name, by its Windows virtual-key code.
constexpr std::array<TKeysymEntry, 102> BuildKeysymTable() {
    std::array<TKeysymEntry, 102> table{};
    std::size_t n = 0;
    auto add = [&](UINT vk, std::uint32_t keysym) { table[n++] = {vk, keysym}; };
    add(0x03, 0xFF69); // Cancel
    add(0x08, 0xFF08); // BackSpace
    add(0x09, 0xFF09); // Tab
    add(0x0C, 0xFF0B); // Clear
    add(0x0D, 0xFF0D); // Return
    add(0x13, 0xFF13); // Pause
    add(0x14, 0xFFE5); // Caps_Lock
    add(0x1B, 0xFF1B); // Escape
    add(0x20, 0x0020); // space
    add(0x21, 0xFF55); // Prior (Page Up)
    add(0x22, 0xFF56); // Next (Page Down)
    add(0x23, 0xFF57); // End
    add(0x24, 0xFF50); // Home
    add(0x25, 0xFF51); // Left
    add(0x26, 0xFF52); // Up
    add(0x27, 0xFF53); // Right
    add(0x28, 0xFF54); // Down
    add(0x29, 0xFF60); // Select
    add(0x2B, 0xFF62); // Execute
    add(0x2C, 0xFF61); // Print
    add(0x2D, 0xFF63); // Insert
    add(0x2E, 0xFFFF); // Delete
    add(0x2F, 0xFF6A); // Help
    for (UINT i = 0; i < 10; ++i) {
        add(0x30 + i, 0x30 + i); // 0..9
    }
    for (UINT i = 0; i < 26; ++i) {
        add(0x41 + i, 0x61 + i); // a..z: the letter keys' unshifted symbols
    }
    for (UINT i = 0; i < 10; ++i) {
        add(0x60 + i, 0xFFB0 + i); // KP_0..KP_9
    }
    for (UINT i = 0; i < 6; ++i) {
        add(0x6A + i, 0xFFAA + i); // KP_Multiply, KP_Add, KP_Separator, KP_Subtract,
                                   // KP_Decimal, KP_Divide
    }
    for (UINT i = 0; i < 24; ++i) {
        add(0x70 + i, 0xFFBE + i); // F1..F24
    }
    add(0x90, 0xFF7F); // Num_Lock
    add(0x91, 0xFF14); // Scroll_Lock
    add(0x5D, 0xFF67); // Menu (the Apps key)
    return table;
}

constexpr auto KeysymTable = BuildKeysymTable();

constexpr std::uint32_t KeysymNumLock = 0xFF7F;
constexpr std::uint32_t KeysymScrollLock = 0xFF14;
constexpr std::uint32_t KeysymAltL = 0xFFE9;
constexpr std::uint32_t KeysymAltR = 0xFFEA;
constexpr std::uint32_t KeysymSuperL = 0xFFEB;
constexpr std::uint32_t KeysymSuperR = 0xFFEC;

// The eight core modifier bits of an event's state.
constexpr std::uint16_t CoreModifierBits = 0xFF;

struct TFree {
    void operator()(void* p) const noexcept { std::free(p); }
};
template <typename T> using TReply = std::unique_ptr<T, TFree>;

struct TGrab {
    xcb_keycode_t Keycode;
    std::uint16_t Mask;
    friend bool operator==(const TGrab&, const TGrab&) = default;
    friend auto operator<=>(const TGrab&, const TGrab&) = default;
};

// The keyboard mapping and modifier mapping as the server last reported them.
struct TKeyboard {
    xcb_keycode_t MinKeycode = 0;
    std::uint8_t PerKeycode = 0;
    std::vector<xcb_keysym_t> Keysyms;
    std::array<std::vector<xcb_keycode_t>, 8> ModifierKeycodes;
    friend bool operator==(const TKeyboard&, const TKeyboard&) = default;

    [[nodiscard]] bool Produces(xcb_keycode_t keycode, std::uint32_t keysym) const {
        if (keycode < MinKeycode || PerKeycode == 0) {
            return false;
        }
        const std::size_t first = static_cast<std::size_t>(keycode - MinKeycode) * PerKeycode;
        if (first + PerKeycode > Keysyms.size()) {
            return false;
        }
        const auto begin = Keysyms.begin() + static_cast<std::ptrdiff_t>(first);
        return std::find(begin, begin + PerKeycode, keysym) != begin + PerKeycode;
    }

    // Every keycode that produces `keysym` in any column.
    [[nodiscard]] std::vector<xcb_keycode_t> KeycodesOf(std::uint32_t keysym) const {
        std::vector<xcb_keycode_t> result;
        if (PerKeycode == 0) {
            return result;
        }
        const std::size_t count = Keysyms.size() / PerKeycode;
        for (std::size_t i = 0; i < count; ++i) {
            const auto keycode = static_cast<xcb_keycode_t>(MinKeycode + i);
            if (Produces(keycode, keysym)) {
                result.push_back(keycode);
            }
        }
        return result;
    }

    // The modifier mask of the first modifier one of whose keys produces one
    // of `keysyms`; 0 when none does.
    [[nodiscard]] std::uint16_t MaskOf(std::initializer_list<std::uint32_t> keysyms) const {
        for (unsigned modifier = 0; modifier < ModifierKeycodes.size(); ++modifier) {
            for (xcb_keycode_t keycode : ModifierKeycodes[modifier]) {
                for (std::uint32_t keysym : keysyms) {
                    if (keycode != 0 && Produces(keycode, keysym)) {
                        return static_cast<std::uint16_t>(1u << modifier);
                    }
                }
            }
        }
        return 0;
    }
};

struct TMasks {
    std::uint16_t Alt = XCB_MOD_MASK_1;
    std::uint16_t Super = XCB_MOD_MASK_4;
    std::uint16_t NumLock = 0;
    std::uint16_t ScrollLock = 0;

    [[nodiscard]] std::uint16_t Locks() const noexcept {
        return static_cast<std::uint16_t>(XCB_MOD_MASK_LOCK | NumLock | ScrollLock);
    }
};

TMasks MasksOf(const TKeyboard& keyboard) {
    TMasks masks;
    if (const std::uint16_t alt = keyboard.MaskOf({KeysymAltL, KeysymAltR}); alt != 0) {
        masks.Alt = alt;
    }
    if (const std::uint16_t super = keyboard.MaskOf({KeysymSuperL, KeysymSuperR}); super != 0) {
        masks.Super = super;
    }
    masks.NumLock = keyboard.MaskOf({KeysymNumLock});
    masks.ScrollLock = keyboard.MaskOf({KeysymScrollLock});
    return masks;
}

} // namespace

std::uint32_t X11KeysymForVirtualKey(UINT virtualKey) noexcept {
    for (const TKeysymEntry& entry : KeysymTable) {
        if (entry.VirtualKey == virtualKey) {
            return entry.Keysym;
        }
    }
    return 0;
}

struct TX11HotKeyBackend::TState {
    struct TRegistration {
        TMessageWindow* Window;
        int Id;
        UINT Modifiers;
        UINT VirtualKey;
        std::uint16_t Mask;       // the requested modifiers as X modifier bits
        std::vector<TGrab> Grabs; // what is grabbed now (sorted)
    };

    xcb_connection_t* Connection = nullptr;
    xcb_window_t Root = 0;
    bool Usable = false;
    std::uint8_t XkbFirstEvent = 0; // 0: no XKB notifications
    TKeyboard Keyboard;
    TMasks Masks;
    std::vector<std::unique_ptr<TMessageWindow>> Windows;
    std::vector<std::unique_ptr<TMessageWindow>> Retired; // released while delivering
    std::vector<TRegistration> Registrations;
    std::uint64_t Requests = 0;
    std::uint64_t Regrabs = 0;
    bool MappingDirty = false;
    int Delivering = 0;

    explicit TState(const char* display) {
        int screenNumber = 0;
        Connection = xcb_connect(display, &screenNumber);
        if (xcb_connection_has_error(Connection) != 0) {
            std::fprintf(stderr, "quillet: no X display; system-wide hot keys are not available\n");
            return;
        }
        xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(Connection));
        for (int i = 0; i < screenNumber && screens.rem > 0; ++i) {
            xcb_screen_next(&screens);
        }
        if (screens.rem == 0) {
            std::fprintf(stderr, "quillet: the X display has no such screen\n");
            return;
        }
        Root = screens.data->root;
        Usable = true;
        WatchXkb();
        Keyboard = LoadKeyboard();
        Masks = MasksOf(Keyboard);
        xcb_flush(Connection);
    }

    ~TState() {
        // Closing the connection ends every grab it holds.
        if (Connection != nullptr) {
            xcb_disconnect(Connection);
        }
    }
    TState(const TState&) = delete;
    TState& operator=(const TState&) = delete;

    // Asks for XKB map notifications. A client that initialised XKB receives
    // the core MappingNotify only for what it selected, so both are selected.
    void WatchXkb() {
        const xcb_query_extension_reply_t* extension =
            xcb_get_extension_data(Connection, &xcb_xkb_id);
        ++Requests;
        if (extension == nullptr || extension->present == 0) {
            return;
        }
        const xcb_xkb_use_extension_cookie_t cookie =
            xcb_xkb_use_extension(Connection, XCB_XKB_MAJOR_VERSION, XCB_XKB_MINOR_VERSION);
        ++Requests;
        TReply<xcb_xkb_use_extension_reply_t> reply(
            xcb_xkb_use_extension_reply(Connection, cookie, nullptr));
        if (!reply || reply->supported == 0) {
            return;
        }
        constexpr auto events = static_cast<std::uint16_t>(XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY |
                                                           XCB_XKB_EVENT_TYPE_MAP_NOTIFY);
        constexpr std::uint16_t allMapParts = 0xFF;
        xcb_xkb_select_events(Connection, XCB_XKB_ID_USE_CORE_KBD, events, 0, events, allMapParts,
                              allMapParts, nullptr);
        ++Requests;
        XkbFirstEvent = extension->first_event;
    }

    TKeyboard LoadKeyboard() {
        TKeyboard keyboard;
        const xcb_setup_t* setup = xcb_get_setup(Connection);
        const auto count = static_cast<std::uint8_t>(setup->max_keycode - setup->min_keycode + 1);
        const auto mappingCookie = xcb_get_keyboard_mapping(Connection, setup->min_keycode, count);
        const auto modifierCookie = xcb_get_modifier_mapping(Connection);
        Requests += 2;
        TReply<xcb_get_keyboard_mapping_reply_t> mapping(
            xcb_get_keyboard_mapping_reply(Connection, mappingCookie, nullptr));
        TReply<xcb_get_modifier_mapping_reply_t> modifiers(
            xcb_get_modifier_mapping_reply(Connection, modifierCookie, nullptr));
        if (mapping) {
            keyboard.MinKeycode = setup->min_keycode;
            keyboard.PerKeycode = mapping->keysyms_per_keycode;
            const xcb_keysym_t* keysyms = xcb_get_keyboard_mapping_keysyms(mapping.get());
            keyboard.Keysyms.assign(
                keysyms, keysyms + xcb_get_keyboard_mapping_keysyms_length(mapping.get()));
        }
        if (modifiers) {
            const xcb_keycode_t* keycodes = xcb_get_modifier_mapping_keycodes(modifiers.get());
            const std::size_t per = modifiers->keycodes_per_modifier;
            for (std::size_t m = 0; m < keyboard.ModifierKeycodes.size(); ++m) {
                keyboard.ModifierKeycodes[m].assign(keycodes + m * per, keycodes + (m + 1) * per);
            }
        }
        return keyboard;
    }

    [[nodiscard]] std::uint16_t MaskOfFlags(UINT modifiers) const noexcept {
        std::uint16_t mask = 0;
        if ((modifiers & MOD_SHIFT) != 0) {
            mask |= XCB_MOD_MASK_SHIFT;
        }
        if ((modifiers & MOD_CONTROL) != 0) {
            mask |= XCB_MOD_MASK_CONTROL;
        }
        if ((modifiers & MOD_ALT) != 0) {
            mask |= Masks.Alt;
        }
        if ((modifiers & MOD_WIN) != 0) {
            mask |= Masks.Super;
        }
        return mask;
    }

    // Every keycode of the key, each with the requested modifiers plus every
    // combination of the lock modifiers that the request does not use itself.
    [[nodiscard]] std::vector<TGrab> GrabsFor(UINT virtualKey, std::uint16_t mask) const {
        std::vector<std::uint16_t> locks;
        for (std::uint16_t lock :
             {std::uint16_t{XCB_MOD_MASK_LOCK}, Masks.NumLock, Masks.ScrollLock}) {
            if (lock != 0 && (lock & mask) == 0 && std::ranges::find(locks, lock) == locks.end()) {
                locks.push_back(lock);
            }
        }
        std::vector<TGrab> grabs;
        for (xcb_keycode_t keycode : Keyboard.KeycodesOf(X11KeysymForVirtualKey(virtualKey))) {
            for (unsigned subset = 0; subset < (1u << locks.size()); ++subset) {
                std::uint16_t combination = mask;
                for (std::size_t i = 0; i < locks.size(); ++i) {
                    if ((subset & (1u << i)) != 0) {
                        combination |= locks[i];
                    }
                }
                grabs.push_back({keycode, combination});
            }
        }
        std::ranges::sort(grabs);
        const auto [first, last] = std::ranges::unique(grabs);
        grabs.erase(first, last);
        return grabs;
    }

    // Grabs all of `grabs` or none: a refused grab undoes the others.
    bool GrabAll(const std::vector<TGrab>& grabs) {
        std::vector<xcb_void_cookie_t> cookies;
        cookies.reserve(grabs.size());
        for (const TGrab& grab : grabs) {
            cookies.push_back(xcb_grab_key_checked(Connection, 0, Root, grab.Mask, grab.Keycode,
                                                   XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
            ++Requests;
        }
        std::vector<TGrab> made;
        for (std::size_t i = 0; i < cookies.size(); ++i) {
            TReply<xcb_generic_error_t> error(xcb_request_check(Connection, cookies[i]));
            if (!error) {
                made.push_back(grabs[i]);
            }
        }
        if (made.size() == grabs.size()) {
            return true;
        }
        UngrabAll(made);
        return false;
    }

    // Returns once the server has handled the ungrabs, as the Windows service
    // does: when a registration has been given back, another program can take
    // the key at once.
    void UngrabAll(const std::vector<TGrab>& grabs) {
        xcb_void_cookie_t last{};
        for (const TGrab& grab : grabs) {
            last = xcb_ungrab_key_checked(Connection, grab.Keycode, Root, grab.Mask);
            ++Requests;
        }
        if (!grabs.empty()) {
            // Requests are handled in order: the last one done means all are.
            TReply<xcb_generic_error_t> error(xcb_request_check(Connection, last));
        }
    }

    // Re-reads the mapping and grabs again, for their new keycodes and lock
    // masks, the registrations whose grabs that changes. All old grabs go
    // before any new one is made: a grab of one registration may be the old
    // grab of another.
    void FollowMapping() {
        MappingDirty = false;
        TKeyboard fresh = LoadKeyboard();
        if (fresh == Keyboard) {
            return;
        }
        Keyboard = std::move(fresh);
        Masks = MasksOf(Keyboard);
        std::vector<std::pair<TRegistration*, std::vector<TGrab>>> changed;
        for (TRegistration& r : Registrations) {
            const std::uint16_t mask = MaskOfFlags(r.Modifiers);
            std::vector<TGrab> grabs = GrabsFor(r.VirtualKey, mask);
            r.Mask = mask;
            if (grabs != r.Grabs) {
                changed.emplace_back(&r, std::move(grabs));
            }
        }
        if (changed.empty()) {
            return;
        }
        ++Regrabs;
        for (auto& [registration, grabs] : changed) {
            UngrabAll(registration->Grabs);
            registration->Grabs.clear();
        }
        for (auto& [registration, grabs] : changed) {
            // A grab refused now (another client took the key meanwhile) leaves
            // the registration without keys until the next mapping change.
            if (GrabAll(grabs)) {
                registration->Grabs = std::move(grabs);
            }
        }
    }

    TMessageWindow* Find(HWND window) const noexcept {
        for (const auto& w : Windows) {
            if (w.get() == window) {
                return w.get();
            }
        }
        return nullptr;
    }

    void Deliver(TMessageWindow& window, TMessage& message) {
        ++Delivering;
        GuardCallback([&] { window.Method(message); });
        if (--Delivering == 0) {
            Retired.clear();
        }
    }

    void OnKeyPress(const xcb_key_press_event_t& event) {
        const auto state =
            static_cast<std::uint16_t>(event.state & CoreModifierBits & ~Masks.Locks());
        for (const TRegistration& r : Registrations) {
            if (r.Mask != state) {
                continue;
            }
            const bool ours = std::ranges::any_of(
                r.Grabs, [&](const TGrab& g) { return g.Keycode == event.detail; });
            if (ours) {
                TMessage message{
                    WM_HOTKEY, static_cast<WPARAM>(r.Id),
                    static_cast<LPARAM>((r.Modifiers & 0xFFFFu) | ((r.VirtualKey & 0xFFFFu) << 16)),
                    0};
                Deliver(*r.Window, message); // may change Registrations: stop here
                return;
            }
        }
    }

    void OnEvent(const xcb_generic_event_t& event) {
        const auto type = static_cast<std::uint8_t>(event.response_type & 0x7F);
        if (type == XCB_KEY_PRESS) {
            OnKeyPress(reinterpret_cast<const xcb_key_press_event_t&>(event));
        } else if (type == XCB_MAPPING_NOTIFY) {
            const auto& notify = reinterpret_cast<const xcb_mapping_notify_event_t&>(event);
            if (notify.request != XCB_MAPPING_POINTER) {
                MappingDirty = true;
            }
        } else if (XkbFirstEvent != 0 && type == XkbFirstEvent) {
            // The XKB event's kind is the byte after the response type.
            if (event.pad0 == XCB_XKB_MAP_NOTIFY || event.pad0 == XCB_XKB_NEW_KEYBOARD_NOTIFY) {
                MappingDirty = true;
            }
        }
    }

    void CheckConnection() {
        if (Usable && xcb_connection_has_error(Connection) != 0) {
            Usable = false;
            Registrations.clear();
            std::fprintf(stderr, "quillet: the X connection was lost; hot keys stopped\n");
        }
    }
};

TX11HotKeyBackend::TX11HotKeyBackend(const char* display)
    : state_(std::make_unique<TState>(display)) {}

TX11HotKeyBackend::~TX11HotKeyBackend() = default;

HWND TX11HotKeyBackend::AllocateWindow(TWndMethod method) {
    state_->Windows.push_back(std::make_unique<TMessageWindow>(TMessageWindow{std::move(method)}));
    return state_->Windows.back().get();
}

void TX11HotKeyBackend::DeallocateWindow(HWND window) noexcept {
    GuardCallback([&] {
        TState& s = *state_;
        TMessageWindow* w = s.Find(window);
        if (w == nullptr) {
            return;
        }
        for (const auto& r : s.Registrations) {
            if (r.Window == w && s.Usable) {
                s.UngrabAll(r.Grabs);
            }
        }
        std::erase_if(s.Registrations, [w](const auto& r) { return r.Window == w; });
        const auto found =
            std::ranges::find_if(s.Windows, [w](const auto& p) { return p.get() == w; });
        if (s.Delivering > 0) {
            s.Retired.push_back(std::move(*found));
        }
        s.Windows.erase(found);
        s.CheckConnection();
    });
}

bool TX11HotKeyBackend::RegisterHotKey(HWND window, int id, UINT modifiers, UINT virtualKey) {
    TState& s = *state_;
    TMessageWindow* w = s.Find(window);
    if (!s.Usable || w == nullptr || X11KeysymForVirtualKey(virtualKey) == 0) {
        return false;
    }
    modifiers &= MOD_ALT | MOD_CONTROL | MOD_SHIFT | MOD_WIN;
    const bool taken = std::ranges::any_of(s.Registrations, [&](const auto& r) {
        return (r.Window == w && r.Id == id) ||
               (r.Modifiers == modifiers && r.VirtualKey == virtualKey);
    });
    if (taken) {
        return false;
    }
    const std::uint16_t mask = s.MaskOfFlags(modifiers);
    std::vector<TGrab> grabs = s.GrabsFor(virtualKey, mask);
    const bool granted = !grabs.empty() && s.GrabAll(grabs);
    if (granted) {
        s.Registrations.push_back({w, id, modifiers, virtualKey, mask, std::move(grabs)});
    }
    s.CheckConnection();
    return granted && s.Usable;
}

bool TX11HotKeyBackend::UnregisterHotKey(HWND window, int id) {
    TState& s = *state_;
    const auto found = std::ranges::find_if(
        s.Registrations, [&](const auto& r) { return r.Window == window && r.Id == id; });
    if (!s.Usable || found == s.Registrations.end()) {
        return false;
    }
    s.UngrabAll(found->Grabs);
    s.Registrations.erase(found);
    s.CheckConnection();
    return true;
}

LRESULT TX11HotKeyBackend::DefWindowProc(HWND, UINT, WPARAM, LPARAM) {
    return 0;
}

int TX11HotKeyBackend::EventDescriptor() const noexcept {
    return state_->Usable ? xcb_get_file_descriptor(state_->Connection) : -1;
}

void TX11HotKeyBackend::DispatchPending() noexcept {
    GuardCallback([&] {
        TState& s = *state_;
        if (!s.Usable) {
            return;
        }
        for (;;) {
            TReply<xcb_generic_event_t> event(xcb_poll_for_event(s.Connection));
            if (event) {
                s.OnEvent(*event);
                continue;
            }
            // A burst of mapping notifications is followed once, after the
            // burst has been read. Following it waits for replies, which may
            // queue new events: the loop reads them too.
            if (s.MappingDirty && s.Usable) {
                s.FollowMapping();
                continue;
            }
            break;
        }
        s.CheckConnection();
    });
}

bool TX11HotKeyBackend::Connected() const noexcept {
    return state_->Usable;
}

std::uint64_t TX11HotKeyBackend::RequestCount() const noexcept {
    return state_->Requests;
}

std::uint64_t TX11HotKeyBackend::RegrabCount() const noexcept {
    return state_->Regrabs;
}

THotKeyBackend& NativeHotKeyBackend() {
    static TX11HotKeyBackend backend;
    return backend;
}

} // namespace quillet::platform
