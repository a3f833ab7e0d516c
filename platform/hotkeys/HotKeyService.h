#pragma once
// The operating system's hot key service as the hot key component uses it:
// hidden message windows that receive message records, and the registration of
// system-wide hot keys for such a window. The calls keep the names and meanings
// of their Windows counterparts but live in quillet::platform, so that the win32
// backend can call the real user32 functions of the same names.
//
// One backend serves the calls at a time: the one the program installed with
// SetHotKeyBackend (the program makes the platform's own, see
// native/NativeHotKeyBackend.h; tests install the one they mean, or a fake).
// Until one is installed the calls are served as on a system without a hot key
// service: windows work, and every key is refused.
//
// All calls are made on the GUI thread; nothing here is locked.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace quillet::platform {

using UINT = std::uint32_t;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;

// Handle of a hidden message window; null is no window.
struct TMessageWindow;
using HWND = TMessageWindow*;

inline constexpr UINT WM_HOTKEY = 0x0312;
// Sent by a backend to a window whose registration ended without a call of
// UnregisterHotKey (the connection to the display was lost); WParam is the
// registration's identifier, which is free again. Windows itself never sends it.
inline constexpr UINT WM_HOTKEYLOST = 0x8312;
// Sent by a backend when a registration that ended with WM_HOTKEYLOST because
// the system's service went away holds its key again (the service came back
// and granted it); WParam is the registration's identifier. Windows itself
// never sends it.
inline constexpr UINT WM_HOTKEYREGAINED = 0x8313;

// Modifier flags of RegisterHotKey.
inline constexpr UINT MOD_ALT = 0x0001;
inline constexpr UINT MOD_CONTROL = 0x0002;
inline constexpr UINT MOD_SHIFT = 0x0004;
inline constexpr UINT MOD_WIN = 0x0008;

// One message as a window procedure receives it. The procedure may set Result.
// For WM_HOTKEY: WParam is the hot key's identifier; LParam holds the modifier
// flags in its low word and the virtual-key code in its high word.
struct TMessage {
    UINT Msg = 0;
    WPARAM WParam = 0;
    LPARAM LParam = 0;
    LRESULT Result = 0;
};

// WM_HOTKEY's LParam: the modifier flags in its low word and the virtual-key
// code in its high word, packed by every backend that makes the message and
// read by everyone who receives it.
struct THotKeyParam {
    UINT Modifiers = 0;
    UINT VirtualKey = 0;
    friend bool operator==(const THotKeyParam&, const THotKeyParam&) = default;
};
[[nodiscard]] constexpr LPARAM PackHotKeyParam(UINT modifiers, UINT virtualKey) noexcept {
    return static_cast<LPARAM>((modifiers & 0xFFFFu) | ((virtualKey & 0xFFFFu) << 16));
}
[[nodiscard]] constexpr THotKeyParam UnpackHotKeyParam(LPARAM lParam) noexcept {
    const auto bits = static_cast<std::uintptr_t>(lParam);
    return {static_cast<UINT>(bits & 0xFFFFu), static_cast<UINT>((bits >> 16) & 0xFFFFu)};
}
// The WM_HOTKEY record of a press of the registration `id`.
[[nodiscard]] constexpr TMessage HotKeyMessage(int id, UINT modifiers, UINT virtualKey) noexcept {
    return {WM_HOTKEY, static_cast<WPARAM>(id), PackHotKeyParam(modifiers, virtualKey), 0};
}

// A window procedure. Backends call it through GuardCallback, so an exception
// it throws reaches HandleException and never the OS.
using TWndMethod = std::function<void(TMessage&)>;

// What every backend provides: hidden windows, registrations, and the events
// it reads for an event loop. Every backend gives back all registrations of a
// window when the window is deallocated. What only some backends do is a small
// interface of its own that the caller asks for (see HotKeyFeature).
class THotKeyBackend {
public:
    virtual ~THotKeyBackend() = default;

    // A new hidden window whose messages go to `method`. Never null.
    virtual HWND AllocateWindow(TWndMethod method) = 0;
    // Gives back every hot key `window` holds and destroys it. Null is ignored.
    virtual void DeallocateWindow(HWND window) noexcept = 0;
    // Asks for the combination; true when the OS granted it.
    virtual bool RegisterHotKey(HWND window, int id, UINT modifiers, UINT virtualKey) = 0;
    // Gives back the registration `id` of `window`; true on success.
    virtual bool UnregisterHotKey(HWND window, int id) = 0;
    // The default processing of a message the window procedure does not handle.
    virtual LRESULT DefWindowProc(HWND window, UINT msg, WPARAM wParam, LPARAM lParam) = 0;

    // For event loops that wait on descriptors: the descriptor that becomes
    // readable when the backend has events, or -1 when messages arrive through
    // the thread's own message queue (win32) or there is nothing to wait for.
    [[nodiscard]] virtual int EventDescriptor() const noexcept { return -1; }
    // Reads and delivers every event already received, without blocking.
    // Call when EventDescriptor() is readable and before the loop blocks.
    virtual void DispatchPending() noexcept {}
};

// A backend of a desktop that lists the program's shortcuts in its own words
// (the portal backend).
class THotKeyDescriptions {
public:
    // What the hot key `id` of `window` does, in the user's words (empty:
    // nothing to say); give it before the key is registered.
    virtual void SetHotKeyDescription(HWND window, int id, std::string_view description) = 0;

protected:
    ~THotKeyDescriptions() = default;
};

// A backend whose presses the program's own keyboard grab can keep from it (X11,
// where an open menu holds the keyboard): the program hands such presses on.
class THotKeyPressForwarding {
public:
    // Whether a registration of a window of this backend catches a key press
    // that reached the program itself; `keycode` and `state` are the press's
    // native key code and modifier state.
    [[nodiscard]] virtual bool CatchesKeyPress(std::uint32_t keycode,
                                               std::uint32_t state) const noexcept = 0;
    // Posts it as that registration's WM_HOTKEY, as the system would have,
    // for the backend's next DispatchPending to deliver (never from inside
    // this call); false when no registration catches it.
    virtual bool DeliverKeyPress(std::uint32_t keycode, std::uint32_t state) = 0;

protected:
    ~THotKeyPressForwarding() = default;
};

// `backend` as the optional interface TFeature, or null when it has none.
template <typename TFeature>
[[nodiscard]] TFeature* HotKeyFeature(THotKeyBackend& backend) noexcept {
    return dynamic_cast<TFeature*>(&backend);
}

// What the program tells the desktop about itself, given to a backend when it
// is made. Backends that introduce the program to the desktop (the portal
// backend) use it; the others need none of it.
struct THotKeyProgram {
    // The application id the desktop knows the program by (the name of its
    // desktop entry without ".desktop", e.g. "io.github.quillet.Quillet");
    // empty: none.
    std::string ApplicationId;
    // The program's main window as the desktop's portal names a parent window
    // ("x11:<window id in hex>" on X11, "wayland:<exported handle>" on
    // Wayland): the window a desktop's dialog about the hot keys belongs to.
    // Asked each time the keys are asked for, which is after the main window
    // is shown; "" (or no function) when the platform gives no such name.
    std::function<std::string()> ParentWindow;
};

// The backend that serves the calls below: the one installed, else the one of
// a system without a hot key service (it makes windows and refuses every key).
THotKeyBackend& CurrentHotKeyBackend() noexcept;

// Makes `backend` serve the calls below (null: none installed) and returns the
// one installed before (null: none). Windows of one backend must be
// deallocated through it.
THotKeyBackend* SetHotKeyBackend(THotKeyBackend* backend) noexcept;

// Installs `backend` for its lifetime and puts back the one installed before:
// the one way the program and the tests install a backend for a scope.
class THotKeyBackendScope {
public:
    explicit THotKeyBackendScope(THotKeyBackend& backend) noexcept
        : previous_(SetHotKeyBackend(&backend)) {}
    ~THotKeyBackendScope() { SetHotKeyBackend(previous_); }
    THotKeyBackendScope(const THotKeyBackendScope&) = delete;
    THotKeyBackendScope& operator=(const THotKeyBackendScope&) = delete;

private:
    THotKeyBackend* previous_;
};

// The calls, served by the current backend.
HWND AllocateHWnd(TWndMethod method);
void DeallocateHWnd(HWND window) noexcept;
bool RegisterHotKey(HWND window, int id, UINT modifiers, UINT virtualKey);
bool UnregisterHotKey(HWND window, int id);
LRESULT DefWindowProc(HWND window, UINT msg, WPARAM wParam, LPARAM lParam);
// Given to the current backend when it lists descriptions, else ignored.
void SetHotKeyDescription(HWND window, int id, std::string_view description);

} // namespace quillet::platform
