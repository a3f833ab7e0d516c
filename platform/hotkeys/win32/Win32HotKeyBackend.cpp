// The native backend on Windows: the real user32 hot key service.
//
// A hidden window is a message-only window (parent HWND_MESSAGE) created on the
// calling thread. Its window procedure hands every message to the TWndMethod it
// was created with, so WM_HOTKEY arrives through the thread's own message loop
// (Qt's on Windows) like any other posted message: nothing here polls, hashes
// identifiers or registers keys for the thread instead of a window.
//
// Our HWND is a pointer to TMessageWindow, which holds the real window handle,
// the method and the identifiers this window holds, so that deallocation can
// give every one of them back before the window goes.

// Our declarations come first: <windows.h> defines WM_HOTKEY, MOD_* and
// DefWindowProc as macros, which would rewrite the names in our header.
#include "platform/Exceptions.h"
#include "platform/hotkeys/HotKeyService.h"

#include <memory>
#include <set>
#include <string>
#include <utility>

#include "platform/Win32Api.h"

namespace {
// HWND_MESSAGE casts to HWND, which inside our namespace names our handle type.
const ::HWND MessageOnlyParent = HWND_MESSAGE;
} // namespace

namespace quillet::platform {

struct TMessageWindow {
    ::HWND Handle = nullptr;
    TWndMethod Method;
    // Identifiers granted to this window and not given back yet.
    std::set<int> HotKeys;
    // Calls of Method in progress; the record outlives them when the method
    // deallocates its own window.
    int Dispatching = 0;
    bool Released = false;
};

namespace {

// user32 accepts application identifiers 0x0000..0xBFFF; the rest belongs to
// shared DLLs. Anything outside is refused here instead of being wrapped.
constexpr int LastApplicationHotKeyId = 0xBFFF;

constexpr const wchar_t* WindowClassName = L"QuilletHotKeyMessageWindow";

// Asks user32 not to post WM_HOTKEY again while the key is held (key repeat):
// a held key is one press. Windows before 7 do not know the flag.
constexpr ::UINT NoRepeat = 0x4000;               // MOD_NOREPEAT
constexpr ::DWORD HotKeyAlreadyRegistered = 1409; // ERROR_HOTKEY_ALREADY_REGISTERED

LRESULT Dispatch(TMessageWindow& window, ::UINT msg, ::WPARAM wParam, ::LPARAM lParam) {
    if (msg == WM_HOTKEY) {
        // The modifiers as they were asked for, without our flag.
        lParam &= ~static_cast<::LPARAM>(NoRepeat);
    }
    TMessage message{msg, wParam, lParam, 0};
    ++window.Dispatching;
    GuardCallback([&] { window.Method(message); });
    --window.Dispatching;
    if (window.Released && window.Dispatching == 0) {
        delete &window;
    }
    return message.Result;
}

::LRESULT CALLBACK WindowProcedure(::HWND handle, ::UINT msg, ::WPARAM wParam, ::LPARAM lParam) {
    // Null while the window is being created (WM_NCCREATE, WM_CREATE) and after
    // it has been released (WM_DESTROY, WM_NCDESTROY): user32's own processing.
    auto* window = reinterpret_cast<TMessageWindow*>(::GetWindowLongPtrW(handle, GWLP_USERDATA));
    if (window == nullptr) {
        return ::DefWindowProcW(handle, msg, wParam, lParam);
    }
    return Dispatch(*window, msg, wParam, lParam);
}

::HINSTANCE ThisModule() noexcept {
    return ::GetModuleHandleW(nullptr);
}

// Registers the window class once per process.
void EnsureWindowClass() {
    static const bool registered = [] {
        ::WNDCLASSEXW windowClass{};
        windowClass.cbSize = sizeof windowClass;
        windowClass.lpfnWndProc = &WindowProcedure;
        windowClass.hInstance = ThisModule();
        windowClass.lpszClassName = WindowClassName;
        if (::RegisterClassExW(&windowClass) == 0 &&
            ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
            throw Exception("Cannot register the hot key window class (error " +
                            std::to_string(::GetLastError()) + ")");
        }
        return true;
    }();
    (void)registered;
}

bool IsApplicationHotKeyId(int id) noexcept {
    return id >= 0 && id <= LastApplicationHotKeyId;
}

class Win32HotKeyBackend final : public THotKeyBackend {
public:
    HWND AllocateWindow(TWndMethod method) override {
        EnsureWindowClass();
        auto window = std::make_unique<TMessageWindow>();
        window->Method = std::move(method);
        window->Handle = ::CreateWindowExW(0, WindowClassName, L"", 0, 0, 0, 0, 0,
                                           MessageOnlyParent, nullptr, ThisModule(), nullptr);
        if (window->Handle == nullptr) {
            throw Exception("Cannot create the hot key window (error " +
                            std::to_string(::GetLastError()) + ")");
        }
        ::SetWindowLongPtrW(window->Handle, GWLP_USERDATA,
                            reinterpret_cast<::LONG_PTR>(window.get()));
        return window.release();
    }

    void DeallocateWindow(HWND window) noexcept override {
        if (window == nullptr || window->Released) {
            return;
        }
        for (int id : window->HotKeys) {
            ::UnregisterHotKey(window->Handle, id);
        }
        window->HotKeys.clear();
        // Messages that DestroyWindow sends go to user32's default processing.
        ::SetWindowLongPtrW(window->Handle, GWLP_USERDATA, 0);
        ::DestroyWindow(window->Handle);
        window->Handle = nullptr;
        window->Released = true;
        if (window->Dispatching == 0) {
            delete window;
        }
    }

    bool RegisterHotKey(HWND window, int id, UINT modifiers, UINT virtualKey) override {
        if (!IsLive(window) || !IsApplicationHotKeyId(id)) {
            return false;
        }
        if (::RegisterHotKey(window->Handle, id, modifiers | NoRepeat, virtualKey) == 0) {
            // Refused for the key itself (held elsewhere or already ours): no
            // retry. Refused otherwise: a system without the flag, asked again.
            if (::GetLastError() == HotKeyAlreadyRegistered ||
                ::RegisterHotKey(window->Handle, id, modifiers, virtualKey) == 0) {
                return false;
            }
        }
        window->HotKeys.insert(id);
        return true;
    }

    bool UnregisterHotKey(HWND window, int id) override {
        if (!IsLive(window) || !IsApplicationHotKeyId(id)) {
            return false;
        }
        if (::UnregisterHotKey(window->Handle, id) == 0) {
            return false;
        }
        window->HotKeys.erase(id);
        return true;
    }

    LRESULT DefWindowProc(HWND window, UINT msg, WPARAM wParam, LPARAM lParam) override {
        if (!IsLive(window)) {
            return 0;
        }
        return ::DefWindowProcW(window->Handle, msg, wParam, lParam);
    }

private:
    // A null or released window must never reach user32: with a null handle
    // RegisterHotKey would register the key for the thread instead.
    static bool IsLive(HWND window) noexcept { return window != nullptr && !window->Released; }
};

} // namespace

THotKeyBackend& NativeHotKeyBackend() {
    static Win32HotKeyBackend backend;
    return backend;
}

} // namespace quillet::platform
