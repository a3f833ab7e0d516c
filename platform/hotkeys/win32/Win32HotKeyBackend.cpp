// The backend of Windows: the real user32 hot key service.
//
// A hidden window is a message-only window (parent HWND_MESSAGE) created on the
// calling thread. Its window procedure hands every message to the TWndMethod it
// was created with, so WM_HOTKEY arrives through the thread's own message loop
// (Qt's on Windows) like any other posted message: nothing here polls, hashes
// identifiers or registers keys for the thread instead of a window.
//
// Our HWND is a number, never given twice in the process (drawn from the same
// count as the other backends' window tables), that names a record in a table:
// the real window handle, the method and the identifiers the window holds, so
// that deallocation can give every one of them back before the window goes. A
// number that has gone names nothing, so a stale handle can never reach a
// newer window; and the window procedure holds the record while the method
// runs, so a method may deallocate its own window.
//
// A key held down is one press, however many WM_HOTKEY arrive before it is let
// go: MOD_NOREPEAT asks for that, and the window's judge (TWin32PressJudge)
// makes sure of it where the system posts the repeats all the same.

// Our declarations come first: <windows.h> defines WM_HOTKEY, MOD_* and
// DefWindowProc as macros, which would rewrite the names in our header.
#include "platform/hotkeys/win32/Win32HotKeyBackend.h"
#include "platform/Exceptions.h"
#include "platform/hotkeys/HotKeyService.h"
#include "platform/hotkeys/HotKeyWindows.h"
#include "platform/hotkeys/win32/Win32PressJudge.h"

#include <cstdint>
#include <map>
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

namespace {

// user32 accepts application identifiers 0x0000..0xBFFF; the rest belongs to
// shared DLLs. Anything outside is refused here instead of being wrapped.
constexpr int LastApplicationHotKeyId = 0xBFFF;

constexpr const wchar_t* WindowClassName = L"QuilletHotKeyMessageWindow";

// Asks user32 not to post WM_HOTKEY again while the key is held (key repeat):
// a held key is one press. Windows before 7 do not know the flag.
constexpr ::UINT NoRepeat = 0x4000;               // MOD_NOREPEAT
constexpr ::DWORD HotKeyAlreadyRegistered = 1409; // ERROR_HOTKEY_ALREADY_REGISTERED

// Posted to a window when it gives back a key: a WM_HOTKEY of that
// identifier queued before it was read before the key was given back, and is
// dropped, also when the key is registered again meanwhile (the press belongs
// to the old registration). Only our own window class receives it.
constexpr ::UINT GivenBackMark = WM_APP + 0x312;
// Posted to a window when a key its judge held was seen up: the WM_HOTKEY of
// that key queued before it are the held press's repeats (TWin32PressJudge).
constexpr ::UINT ReleaseMark = WM_APP + 0x313;
// While a key is held, its state is looked at this often (a timer, only then).
constexpr ::UINT_PTR ReleaseTimer = 0x5155;
constexpr ::UINT ReleaseTimerMs = 15;

struct TWindowRecord {
    ::HWND Handle = nullptr;
    TWndMethod Method;
    // Identifiers granted to this window and not given back yet.
    std::set<int> HotKeys;
    // Identifiers given back whose mark is still queued, with how many marks.
    std::map<int, int> GivenBack;
    // Which WM_HOTKEY are presses, and whether the release timer runs.
    TWin32PressJudge Judge;
    bool Polling = false;
};

// The live windows by their numbers. A record leaves it when its window is
// deallocated; a call of its method in progress keeps it alive until it returns.
std::map<HWND, std::shared_ptr<TWindowRecord>>& Records() {
    static std::map<HWND, std::shared_ptr<TWindowRecord>> records;
    return records;
}

// The record of a live window; null for null, and for a window deallocated
// (with a null handle user32 would register the key for the thread instead).
std::shared_ptr<TWindowRecord> Find(HWND window) {
    const auto found = Records().find(window);
    return found != Records().end() ? found->second : nullptr;
}

// Looks at the keys the window's judge holds: a key that is up gets its mark
// posted. The timer runs while a key is held, and only then: user32 tells no
// program of another's key releases, but its asynchronous key state shows them.
void LookForReleases(TWindowRecord& window) {
    for (const unsigned virtualKey : window.Judge.Held()) {
        if (::GetAsyncKeyState(static_cast<int>(virtualKey)) < 0) {
            continue; // still down
        }
        if (window.Judge.SeenUp(virtualKey) &&
            ::PostMessageW(window.Handle, ReleaseMark, virtualKey, 0) == 0) {
            // The queue is full: the repeats already in it may count, but the
            // key is not held for good.
            window.Judge.MarkArrived(virtualKey);
        }
    }
    const bool held = !window.Judge.Held().empty();
    if (held && !window.Polling) {
        window.Polling = ::SetTimer(window.Handle, ReleaseTimer, ReleaseTimerMs, nullptr) != 0;
    } else if (!held && window.Polling) {
        ::KillTimer(window.Handle, ReleaseTimer);
        window.Polling = false;
    }
}

::LRESULT CALLBACK WindowProcedure(::HWND handle, ::UINT msg, ::WPARAM wParam, ::LPARAM lParam) {
    // The window's number; 0 while the window is being created (WM_NCCREATE,
    // WM_CREATE) and after it has been released (WM_DESTROY, WM_NCDESTROY):
    // user32's own processing.
    const auto number = static_cast<std::uintptr_t>(::GetWindowLongPtrW(handle, GWLP_USERDATA));
    // Held for the whole call: the method may deallocate its own window.
    const std::shared_ptr<TWindowRecord> window = Find(reinterpret_cast<HWND>(number));
    if (window == nullptr) {
        return ::DefWindowProcW(handle, msg, wParam, lParam);
    }
    const int id = static_cast<int>(wParam);
    if (msg == GivenBackMark) {
        if (const auto mark = window->GivenBack.find(id);
            mark != window->GivenBack.end() && --mark->second == 0) {
            window->GivenBack.erase(mark);
        }
        return 0;
    }
    if (msg == ReleaseMark) {
        window->Judge.MarkArrived(static_cast<unsigned>(wParam));
        return 0;
    }
    if (msg == WM_TIMER && wParam == ReleaseTimer) {
        LookForReleases(*window);
        return 0;
    }
    if (msg == WM_HOTKEY) {
        if (window->GivenBack.contains(id)) {
            return 0; // pressed before its key was given back
        }
        // The key's mark, if it is seen up now, goes behind this message, and
        // behind any of its repeats queued before.
        const bool press = window->Judge.Press(HIWORD(lParam));
        LookForReleases(*window);
        if (!press) {
            return 0; // the key is still held: a repeat
        }
        // The modifiers as they were asked for, without our flag.
        lParam &= ~static_cast<::LPARAM>(NoRepeat);
    }
    TMessage message{msg, wParam, lParam, 0};
    GuardCallback([&] { window->Method(message); });
    return message.Result;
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
        auto window = std::make_shared<TWindowRecord>();
        window->Method = std::move(method);
        window->Handle = ::CreateWindowExW(0, WindowClassName, L"", 0, 0, 0, 0, 0,
                                           MessageOnlyParent, nullptr, ThisModule(), nullptr);
        if (window->Handle == nullptr) {
            throw Exception("Cannot create the hot key window (error " +
                            std::to_string(::GetLastError()) + ")");
        }
        const HWND number = NewHotKeyWindowHandle();
        Records().emplace(number, window);
        ::SetWindowLongPtrW(window->Handle, GWLP_USERDATA, reinterpret_cast<::LONG_PTR>(number));
        return number;
    }

    void DeallocateWindow(HWND window) noexcept override {
        const auto found = Records().find(window);
        if (found == Records().end()) {
            return;
        }
        // A method that runs now keeps its own reference until it returns.
        const std::shared_ptr<TWindowRecord> record = std::move(found->second);
        Records().erase(found);
        for (int id : record->HotKeys) {
            ::UnregisterHotKey(record->Handle, id);
        }
        record->HotKeys.clear();
        // Messages that DestroyWindow sends go to user32's default processing.
        ::SetWindowLongPtrW(record->Handle, GWLP_USERDATA, 0);
        ::DestroyWindow(record->Handle);
        record->Handle = nullptr;
    }

    bool RegisterHotKey(HWND window, int id, UINT modifiers, UINT virtualKey) override {
        const std::shared_ptr<TWindowRecord> record = Find(window);
        if (record == nullptr || !IsApplicationHotKeyId(id)) {
            return false;
        }
        if (::RegisterHotKey(record->Handle, id, modifiers | NoRepeat, virtualKey) == 0) {
            // Refused for the key itself (held elsewhere or already ours): no
            // retry. Refused otherwise: a system without the flag, asked again.
            if (::GetLastError() == HotKeyAlreadyRegistered ||
                ::RegisterHotKey(record->Handle, id, modifiers, virtualKey) == 0) {
                return false;
            }
        }
        record->HotKeys.insert(id);
        return true;
    }

    bool UnregisterHotKey(HWND window, int id) override {
        const std::shared_ptr<TWindowRecord> record = Find(window);
        if (record == nullptr || !IsApplicationHotKeyId(id)) {
            return false;
        }
        if (::UnregisterHotKey(record->Handle, id) == 0) {
            return false;
        }
        record->HotKeys.erase(id);
        if (::PostMessageW(record->Handle, GivenBackMark, static_cast<::WPARAM>(id), 0) != 0) {
            ++record->GivenBack[id];
        }
        return true;
    }

    LRESULT DefWindowProc(HWND window, UINT msg, WPARAM wParam, LPARAM lParam) override {
        const std::shared_ptr<TWindowRecord> record = Find(window);
        if (record == nullptr) {
            return 0;
        }
        return ::DefWindowProcW(record->Handle, msg, wParam, lParam);
    }
};

} // namespace

std::unique_ptr<THotKeyBackend> MakeWin32HotKeyBackend() {
    return std::make_unique<Win32HotKeyBackend>();
}

} // namespace quillet::platform
