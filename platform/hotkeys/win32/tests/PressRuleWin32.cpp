// The press rows against the win32 backend and the real user32 (under Wine
// when cross-compiled): keys typed through SendInput, as a keyboard's are,
// and WM_HOTKEY read from the thread's own message queue.
//
// Our headers come before <windows.h> (see Win32BackendTest.cpp).
#include "platform/hotkeys/win32/Win32HotKeyBackend.h"
#include "testing/Deadline.h"
#include "testing/PressRuleTable.h"

#include <chrono>
#include <functional>
#include <vector>

#include "platform/Win32Api.h"

namespace quillet::platform {
namespace {

::INPUT Key(UINT virtualKey, bool up) {
    ::INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = static_cast<::WORD>(virtualKey);
    // Zero flags mean key down; KEYEVENTF_KEYUP turns the same record into the release.
    input.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
    return input;
}

// One SendInput call inserts the array in order, with no other input between its events.
void Send(std::vector<::INPUT>& inputs) {
    ::SendInput(static_cast<::UINT>(inputs.size()), inputs.data(), sizeof(::INPUT));
}

class TWin32Driver final : public TPressRuleDriver {
public:
    THotKeyBackend& Backend() override { return *backend_; }
    // Each key is released before the next goes down: {A, B} becomes A down, A up, B down, B up,
    // not a chord.
    void Type(std::initializer_list<UINT> virtualKeys) override {
        std::vector<::INPUT> inputs;
        for (const UINT key : virtualKeys) {
            inputs.push_back(Key(key, false));
            inputs.push_back(Key(key, true));
        }
        Send(inputs);
    }
    // `turn` runs after each of the ten downs, while the key is still down; the release goes out
    // last, with no turn after it.
    void Hold(UINT virtualKey, const std::function<void()>& turn) override {
        // A keyboard repeats a held key as further key-down events.
        for (int repeat = 0; repeat < 10; ++repeat) {
            std::vector<::INPUT> down{Key(virtualKey, false)};
            Send(down);
            turn();
        }
        std::vector<::INPUT> up{Key(virtualKey, true)};
        Send(up);
    }
    // All pairs go out in one batch with no pumping between them, so a count of 3 queues six
    // events.
    void Flood(UINT virtualKey, int count) override {
        std::vector<::INPUT> inputs;
        for (int n = 0; n < count; ++n) {
            inputs.push_back(Key(virtualKey, false));
            inputs.push_back(Key(virtualKey, true));
        }
        Send(inputs);
    }
    [[nodiscard]] std::size_t Queued() const override { return 0; }
    bool Pump(const std::function<bool()>& done, std::chrono::milliseconds limit) override {
        const testing::TDeadline deadline(limit);
        for (;;) {
            ::MSG msg;
            // The null window takes messages for any window of this thread. `done` is asked after
            // each one, so those behind the deciding message stay queued for a later Pump.
            while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
                ::TranslateMessage(&msg);
                ::DispatchMessageW(&msg);
                if (done()) {
                    return true;
                }
            }
            // Needed when the queue was empty, or when PeekMessageW itself delivered a sent
            // message, which it does without returning it.
            if (done()) {
                return true;
            }
            // Time is checked only after the queue is drained, so even a spent deadline has
            // waiting messages delivered first.
            const std::chrono::milliseconds left = deadline.Left();
            if (left.count() == 0) {
                return false;
            }
            ::MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<::DWORD>(left.count()),
                                        QS_ALLINPUT);
        }
    }

private:
    // Pump reads only the calling thread's queue, so the driver must be built on the thread that
    // pumps.
    std::unique_ptr<THotKeyBackend> backend_ = MakeWin32HotKeyBackend();
};

} // namespace

std::unique_ptr<TPressRuleDriver> MakePressRuleDriver() {
    return std::make_unique<TWin32Driver>();
}

} // namespace quillet::platform
