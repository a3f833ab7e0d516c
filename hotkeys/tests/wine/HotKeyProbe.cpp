// A Windows program driven line by line on its standard input, so that a test
// on the host can make several processes hold, refuse and receive real hot keys
// while it injects key presses into the X server. One reply line per command:
//
//   window TITLE          a visible top-level window that can take the focus -> ok
//   allocate              a hidden window through AllocateHWnd               -> ok
//   register ID MODS VK   RegisterHotKey on the hidden window   -> granted | refused ERROR
//   unregister ID         UnregisterHotKey                           -> ok | failed
//   deallocate            DeallocateHWnd                                     -> ok
//   pump MS               runs the message loop for MS milliseconds          -> ok
//   wait MS               runs the loop until a WM_HOTKEY arrives -> hotkey ID MODS VK | timeout
//   foreground MS TITLE   runs the loop until the foreground window (Wine's, the
//                         one keys go to) is titled TITLE (UTF-8, the rest of the
//                         line) -> ok | timeout, foreground: TITLE
//   quit                  ends the program
//
// Anything else answers "error ..." and the program goes on. Numbers are decimal.
#include "hotkeys/tests/wine/HotKeyProbe.h"

#include "platform/Exceptions.h"
#include "platform/hotkeys/HotKeyService.h"
#include "platform/hotkeys/win32/Win32HotKeyBackend.h"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <iostream>
#include <sstream>
#include <string>

#include "platform/Win32Api.h"

namespace qp = quillet::platform;

namespace quillet::probe {

void TProbe::RecordHotKey(int id, unsigned modifiers, unsigned virtualKey) {
    HotKeys.push_back(std::to_string(id) + " " + std::to_string(modifiers) + " " +
                      std::to_string(virtualKey));
}

bool TProbe::RunLoop(int milliseconds, const std::function<bool()>& done) {
    const ::ULONGLONG deadline = ::GetTickCount64() + static_cast<::ULONGLONG>(milliseconds);
    for (;;) {
        ::MSG msg;
        while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            ::TranslateMessage(&msg);
            ::DispatchMessageW(&msg);
        }
        if (done && done()) {
            return true;
        }
        const ::ULONGLONG now = ::GetTickCount64();
        if (now >= deadline) {
            return false;
        }
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<::DWORD>(deadline - now),
                                    QS_ALLINPUT);
    }
}

namespace {

::LRESULT CALLBACK FocusWindowProcedure(::HWND window, ::UINT msg, ::WPARAM wParam,
                                        ::LPARAM lParam) {
    return ::DefWindowProcW(window, msg, wParam, lParam);
}

bool CreateFocusWindow(const std::string& title) {
    static const ::ATOM windowClass = [] {
        ::WNDCLASSEXW description{};
        description.cbSize = sizeof description;
        description.lpfnWndProc = &FocusWindowProcedure;
        description.hInstance = ::GetModuleHandleW(nullptr);
        description.hbrBackground = reinterpret_cast<::HBRUSH>(COLOR_WINDOW + 1);
        description.lpszClassName = L"QuilletProbeFocusWindow";
        return ::RegisterClassExW(&description);
    }();
    if (windowClass == 0) {
        return false;
    }
    const std::wstring wideTitle(title.begin(), title.end()); // ASCII titles only
    ::HWND window =
        ::CreateWindowExW(0, L"QuilletProbeFocusWindow", wideTitle.c_str(), WS_OVERLAPPEDWINDOW, 10,
                          10, 200, 100, nullptr, nullptr, ::GetModuleHandleW(nullptr), nullptr);
    if (window == nullptr) {
        return false;
    }
    ::ShowWindow(window, SW_SHOW);
    ::UpdateWindow(window);
    return true;
}

std::wstring Wide(const std::string& text) {
    const int size =
        ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                          size);
    return wide;
}

std::string Utf8(const std::wstring& text) {
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                           nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), narrow.data(),
                          size, nullptr, nullptr);
    return narrow;
}

std::wstring TitleOf(::HWND window) {
    if (window == nullptr) {
        return {};
    }
    std::wstring title(256, L'\0');
    const int length = ::GetWindowTextW(window, title.data(), static_cast<int>(title.size()));
    title.resize(static_cast<std::size_t>(std::max(length, 0)));
    return title;
}

std::string Execute(TProbe& probe, const std::string& verb, std::istringstream& args) {
    if (verb == "window") {
        std::string title;
        args >> title;
        return CreateFocusWindow(title) ? "ok" : "error window " + std::to_string(::GetLastError());
    }
    if (verb == "allocate") {
        if (probe.Window != nullptr) {
            return "error already allocated";
        }
        probe.Window = qp::AllocateHWnd([&probe](qp::TMessage& message) {
            if (message.Msg == WM_HOTKEY) {
                const qp::THotKeyParam key = qp::UnpackHotKeyParam(message.LParam);
                probe.RecordHotKey(static_cast<int>(message.WParam & 0xFFFF), key.Modifiers,
                                   key.VirtualKey);
            } else {
                message.Result =
                    qp::DefWindowProc(probe.Window, message.Msg, message.WParam, message.LParam);
            }
        });
        return "ok";
    }
    if (verb == "register") {
        int id = 0;
        unsigned modifiers = 0;
        unsigned key = 0;
        if (!(args >> id >> modifiers >> key)) {
            return "error register ID MODS VK";
        }
        ::SetLastError(0);
        if (qp::RegisterHotKey(probe.Window, id, modifiers, key)) {
            return "granted";
        }
        return "refused " + std::to_string(::GetLastError());
    }
    if (verb == "unregister") {
        int id = 0;
        args >> id;
        return qp::UnregisterHotKey(probe.Window, id) ? "ok" : "failed";
    }
    if (verb == "deallocate") {
        qp::DeallocateHWnd(probe.Window);
        probe.Window = nullptr;
        return "ok";
    }
    if (verb == "pump" || verb == "wait") {
        int milliseconds = 0;
        args >> milliseconds;
        if (verb == "pump") {
            probe.RunLoop(milliseconds, nullptr);
            return "ok";
        }
        if (!probe.RunLoop(milliseconds, [&probe] { return !probe.HotKeys.empty(); })) {
            return "timeout";
        }
        std::string hotKey = "hotkey " + probe.HotKeys.front();
        probe.HotKeys.pop_front();
        return hotKey;
    }
    if (verb == "foreground") {
        int milliseconds = 0;
        args >> milliseconds >> std::ws;
        std::string title;
        std::getline(args, title);
        const std::wstring wanted = Wide(title);
        std::wstring now;
        const bool found = probe.RunLoop(milliseconds, [&] {
            now = TitleOf(::GetForegroundWindow());
            return now == wanted;
        });
        return found ? "ok" : "timeout, foreground: " + Utf8(now);
    }
    if (std::string reply; ExecuteComponentCommand(probe, verb, args, reply)) {
        return reply;
    }
    return "error unknown command " + verb;
}

} // namespace
} // namespace quillet::probe

int main() {
    quillet::platform::SetExceptionHandler([](std::exception_ptr error) {
        std::cout << "exception " << quillet::platform::ExceptionMessage(error) << std::endl;
    });
    // The real user32 serves every call, from the first to the last.
    const auto user32 = quillet::platform::MakeWin32HotKeyBackend();
    const quillet::platform::THotKeyBackendScope installed(*user32);
    quillet::probe::TProbe probe;
    std::string line;
    while (std::getline(std::cin, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        std::istringstream args(line);
        std::string verb;
        args >> verb;
        if (verb == "quit") {
            break;
        }
        std::string reply;
        quillet::platform::GuardCallback(
            [&] { reply = quillet::probe::Execute(probe, verb, args); });
        std::cout << (reply.empty() ? "error exception" : reply) << std::endl;
    }
    quillet::probe::ReleaseComponent(probe);
    quillet::platform::DeallocateHWnd(probe.Window);
    return 0;
}
