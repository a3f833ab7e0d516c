// The session's one running copy on Windows.
//
// A named mutex in the session's own namespace ("Local\") is the claim: the
// system closes it with the process. The holder also makes a message-only
// window of a class named after the program; a later start finds it, lets the
// holder take the foreground (a process may give its right to the foreground
// to another, which a started program has and a background one lacks), and
// sends it a message, which the holder's window procedure takes inside the
// thread's own message loop (Qt's) and answers once its window is in front.

#include "platform/Exceptions.h"
#include "platform/SessionInstance.h"

#include <algorithm>
#include <string>
#include <thread>
#include <utility>

#include "platform/Win32Api.h"

namespace {
// HWND_MESSAGE casts to HWND, which inside our namespace names another type.
const ::HWND MessageOnlyParent = HWND_MESSAGE;
} // namespace

namespace quillet::platform {

namespace {

constexpr ::UINT ActivateMessage = WM_APP + 0x51;
// What the holder's window answers, its window in front or left behind: values
// no unrelated window of the same class name would return by chance. Windows
// hands no activation token: the later start lets the holder take the
// foreground instead.
constexpr ::LRESULT Activated = 0x51494C54;
constexpr ::LRESULT LeftBehind = 0x51494C42;

std::wstring Widen(std::string_view text) {
    // Program names are ASCII.
    return {text.begin(), text.end()};
}

} // namespace

std::string SessionDisplayName() {
    return {};
}

struct TSessionInstance::TState {
    bool Held = true;
    std::wstring ClassName;
    ::HANDLE Mutex = nullptr;
    ::HWND Window = nullptr;
    bool ClassRegistered = false;
    TActivateRequest Activate;

    static ::LRESULT CALLBACK Procedure(::HWND window, ::UINT message, ::WPARAM wParam,
                                        ::LPARAM lParam) {
        if (message == ActivateMessage) {
            auto* state = reinterpret_cast<TState*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
            bool front = true;
            if (state != nullptr && state->Activate) {
                GuardCallback([state, &front] { front = state->Activate({}); });
            }
            return front ? Activated : LeftBehind;
        }
        return ::DefWindowProcW(window, message, wParam, lParam);
    }
};

TSessionInstance::TSessionInstance(std::string_view name, std::string_view /*session*/)
    : state_(std::make_unique<TState>()) {
    state_->ClassName = Widen(name) + L".Instance";
    const std::wstring mutexName = L"Local\\" + Widen(name);
    state_->Mutex = ::CreateMutexW(nullptr, FALSE, mutexName.c_str());
    if (state_->Mutex == nullptr) {
        return; // the system refused: run unclaimed
    }
    if (::GetLastError() == ERROR_ALREADY_EXISTS) {
        state_->Held = false;
        return;
    }
    const ::HINSTANCE module = ::GetModuleHandleW(nullptr);
    ::WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.lpfnWndProc = &TState::Procedure;
    windowClass.hInstance = module;
    windowClass.lpszClassName = state_->ClassName.c_str();
    state_->ClassRegistered = ::RegisterClassExW(&windowClass) != 0;
    state_->Window = ::CreateWindowExW(0, state_->ClassName.c_str(), L"", 0, 0, 0, 0, 0,
                                       MessageOnlyParent, nullptr, module, nullptr);
    if (state_->Window != nullptr) {
        ::SetWindowLongPtrW(state_->Window, GWLP_USERDATA,
                            reinterpret_cast<::LONG_PTR>(state_.get()));
    }
}

TSessionInstance::~TSessionInstance() {
    if (state_->Window != nullptr) {
        ::DestroyWindow(state_->Window);
    }
    if (state_->ClassRegistered) {
        ::UnregisterClassW(state_->ClassName.c_str(), ::GetModuleHandleW(nullptr));
    }
    if (state_->Mutex != nullptr) {
        ::CloseHandle(state_->Mutex);
    }
}

bool TSessionInstance::Held() const noexcept {
    return state_->Held;
}

TActivation TSessionInstance::AskHolderToActivate(std::chrono::milliseconds timeout,
                                                  std::string_view /*activationToken*/) {
    if (state_->Held) {
        return TActivation::NoAnswer;
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        // The holder may still be starting, before its window exists.
        if (const ::HWND holder =
                ::FindWindowExW(MessageOnlyParent, nullptr, state_->ClassName.c_str(), nullptr)) {
            ::DWORD process = 0;
            ::GetWindowThreadProcessId(holder, &process);
            ::AllowSetForegroundWindow(process);
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            ::DWORD_PTR answer = 0;
            if (::SendMessageTimeoutW(holder, ActivateMessage, 0, 0, SMTO_ABORTIFHUNG,
                                      static_cast<::UINT>(std::max<long long>(left.count(), 1)),
                                      &answer) == 0) {
                return TActivation::NoAnswer;
            }
            const auto said = static_cast<::LRESULT>(answer);
            return said == Activated    ? TActivation::Front
                   : said == LeftBehind ? TActivation::Behind
                                        : TActivation::NoAnswer;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return TActivation::NoAnswer;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void TSessionInstance::OnActivate(TActivateRequest activate) {
    state_->Activate = std::move(activate);
}

int TSessionInstance::RequestDescriptor() const noexcept {
    return -1;
}

void TSessionInstance::ServeRequest() noexcept {}

} // namespace quillet::platform
