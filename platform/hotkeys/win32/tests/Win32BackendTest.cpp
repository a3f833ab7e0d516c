// The win32 backend against the real user32: hidden windows, message delivery,
// exceptions at the window procedure, and hot key registrations.
//
// Our headers come before <windows.h>, which defines WM_HOTKEY and MOD_* as
// macros; after it, those names expand to user32's values, which are equal.
#include "platform/Exceptions.h"
#include "platform/hotkeys/HotKeyService.h"
#include "platform/hotkeys/win32/Win32HotKeyBackend.h"
#include "testing/ExceptionHandlerScope.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/Win32Api.h"

namespace qp = quillet::platform;

namespace {

// A combination no desktop reserves, so that the tests own it.
constexpr ::UINT TestModifiers = MOD_CONTROL | MOD_ALT | MOD_SHIFT;
constexpr ::UINT TestKey = VK_F9;

std::vector<::HWND> MessageOnlyWindowsOfThisThread() {
    std::vector<::HWND> windows;
    ::HWND window = nullptr;
    while ((window = ::FindWindowExW(HWND_MESSAGE, window, nullptr, nullptr)) != nullptr) {
        if (::GetWindowThreadProcessId(window, nullptr) == ::GetCurrentThreadId()) {
            windows.push_back(window);
        }
    }
    return windows;
}

// Delivers everything posted to this thread, as the application's loop would.
int PumpMessages() {
    int delivered = 0;
    ::MSG msg;
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
        ++delivered;
    }
    return delivered;
}

class Win32Backend : public ::testing::Test {
protected:
    void TearDown() override {
        for (qp::HWND window : windows_) {
            qp::DeallocateHWnd(window);
        }
    }

    // A hidden window through the platform call, with the user32 handle behind
    // it (the one message-only window of this thread that is new).
    struct Allocated {
        qp::HWND Window;
        ::HWND Handle;
    };

    Allocated Allocate(qp::TWndMethod method) {
        const std::vector<::HWND> before = MessageOnlyWindowsOfThisThread();
        qp::HWND window = qp::AllocateHWnd(std::move(method));
        windows_.push_back(window);
        std::vector<::HWND> created;
        for (::HWND handle : MessageOnlyWindowsOfThisThread()) {
            if (std::find(before.begin(), before.end(), handle) == before.end()) {
                created.push_back(handle);
            }
        }
        if (created.size() != 1) {
            throw std::runtime_error("expected one new message-only window, found " +
                                     std::to_string(created.size()));
        }
        return {window, created.front()};
    }

    void Forget(qp::HWND window) { std::erase(windows_, window); }

    quillet::testing::TExceptionHandlerScope errors_;

private:
    // The backend under test serves the calls for the test's length.
    std::unique_ptr<qp::THotKeyBackend> backend_ = qp::MakeWin32HotKeyBackend();
    qp::THotKeyBackendScope installed_{*backend_};
    std::vector<qp::HWND> windows_;
};

TEST_F(Win32Backend, AllocatesAMessageOnlyWindowOfTheCallingThreadAndDestroysIt) {
    const Allocated a = Allocate([](qp::TMessage&) {});
    EXPECT_NE(a.Window, nullptr);
    EXPECT_TRUE(::IsWindow(a.Handle));
    EXPECT_FALSE(::IsWindowVisible(a.Handle));

    qp::DeallocateHWnd(a.Window);
    Forget(a.Window);
    EXPECT_FALSE(::IsWindow(a.Handle));
    EXPECT_TRUE(MessageOnlyWindowsOfThisThread().empty());
    qp::DeallocateHWnd(nullptr); // ignored
}

TEST_F(Win32Backend, EachWindowHandsItsOwnMessagesToItsMethodAsRecords) {
    struct Seen {
        std::vector<qp::TMessage> Messages;
    } first, second;
    auto recorder = [](Seen& seen, qp::LRESULT answer) {
        return [&seen, answer](qp::TMessage& message) {
            if (message.Msg >= WM_USER) {
                seen.Messages.push_back(message);
                message.Result = answer;
            }
        };
    };
    const Allocated a = Allocate(recorder(first, 11));
    const Allocated b = Allocate(recorder(second, -22));

    struct Case {
        ::HWND Target;
        ::UINT Msg;
        ::WPARAM WParam;
        ::LPARAM LParam;
        ::LRESULT Answer;
    };
    const Case cases[] = {
        {a.Handle, WM_USER + 1, 7, -5, 11},
        {b.Handle, WM_USER + 2, 0xFFFF'FFFF'FFFFull, 0x7FFF'0000'1234, -22},
        {a.Handle, WM_APP, 0, 0, 11},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(::SendMessageW(c.Target, c.Msg, c.WParam, c.LParam), c.Answer);
    }

    ASSERT_EQ(first.Messages.size(), 2u);
    ASSERT_EQ(second.Messages.size(), 1u);
    EXPECT_EQ(first.Messages[0].Msg, WM_USER + 1u);
    EXPECT_EQ(first.Messages[0].WParam, 7u);
    EXPECT_EQ(first.Messages[0].LParam, -5);
    EXPECT_EQ(first.Messages[0].Result, 0) << "the record starts with a zero result";
    EXPECT_EQ(first.Messages[1].Msg, static_cast<qp::UINT>(WM_APP));
    EXPECT_EQ(second.Messages[0].WParam, 0xFFFF'FFFF'FFFFull);
    EXPECT_EQ(second.Messages[0].LParam, 0x7FFF'0000'1234);
}

TEST_F(Win32Backend, PostedHotKeyMessageArrivesThroughTheThreadsMessageLoop) {
    std::vector<qp::TMessage> hotKeys;
    const Allocated a = Allocate([&](qp::TMessage& message) {
        if (message.Msg == WM_HOTKEY) {
            hotKeys.push_back(message);
        }
    });
    PumpMessages();

    ASSERT_TRUE(::PostMessageW(a.Handle, WM_HOTKEY, 2, MAKELPARAM(MOD_CONTROL, VK_F2)));
    EXPECT_TRUE(hotKeys.empty()) << "nothing is delivered before the loop runs";
    // Besides the hot key, the backend's own mark of F2 seen up (the judge of
    // presses) goes through the loop.
    EXPECT_EQ(PumpMessages(), 2);

    ASSERT_EQ(hotKeys.size(), 1u);
    EXPECT_EQ(hotKeys[0].WParam, 2u);
    EXPECT_EQ(qp::UnpackHotKeyParam(hotKeys[0].LParam), (qp::THotKeyParam{MOD_CONTROL, VK_F2}));
}

TEST_F(Win32Backend, ExceptionInTheMethodGoesToTheHandlerAndTheWindowGoesOn) {
    int calls = 0;
    const Allocated a = Allocate([&](qp::TMessage& message) {
        if (message.Msg == WM_USER) {
            ++calls;
            message.Result = 1;
            throw qp::EListError(3);
        }
    });

    EXPECT_EQ(::SendMessageW(a.Handle, WM_USER, 0, 0), 1);
    ASSERT_TRUE(::PostMessageW(a.Handle, WM_USER, 0, 0));
    PumpMessages();

    EXPECT_EQ(calls, 2);
    EXPECT_EQ(errors_.Messages(), (std::vector<std::string>{"List index out of bounds (3)",
                                                            "List index out of bounds (3)"}));
    EXPECT_TRUE(::IsWindow(a.Handle));
}

TEST_F(Win32Backend, DefWindowProcGivesUser32sDefaultProcessing) {
    qp::HWND self = nullptr;
    const Allocated a = Allocate([&](qp::TMessage& message) {
        message.Result = qp::DefWindowProc(self, message.Msg, message.WParam, message.LParam);
    });
    self = a.Window;

    // WM_SETTEXT and WM_GETTEXTLENGTH both pass through the method; only
    // user32's default processing stores and measures the text.
    ASSERT_TRUE(::SetWindowTextW(a.Handle, L"Morvane"));
    EXPECT_EQ(::GetWindowTextLengthW(a.Handle), 7);
    EXPECT_EQ(qp::DefWindowProc(nullptr, WM_GETTEXTLENGTH, 0, 0), 0);
}

TEST_F(Win32Backend, HeldCombinationIsRefusedToAnotherWindowUntilGivenBack) {
    const Allocated a = Allocate([](qp::TMessage&) {});
    const Allocated b = Allocate([](qp::TMessage&) {});

    ASSERT_TRUE(qp::RegisterHotKey(a.Window, 1, TestModifiers, TestKey));
    ::SetLastError(0);
    EXPECT_FALSE(qp::RegisterHotKey(b.Window, 1, TestModifiers, TestKey));
    EXPECT_EQ(::GetLastError(), static_cast<::DWORD>(ERROR_HOTKEY_ALREADY_REGISTERED));

    EXPECT_TRUE(qp::UnregisterHotKey(a.Window, 1));
    EXPECT_FALSE(qp::UnregisterHotKey(a.Window, 1)) << "nothing left to give back";
    EXPECT_TRUE(qp::RegisterHotKey(b.Window, 7, TestModifiers, TestKey));
}

TEST_F(Win32Backend, DeallocatingGivesBackEveryKeyTheWindowHolds) {
    const Allocated a = Allocate([](qp::TMessage&) {});
    const Allocated b = Allocate([](qp::TMessage&) {});
    ASSERT_TRUE(qp::RegisterHotKey(a.Window, 0, TestModifiers, VK_F9));
    ASSERT_TRUE(qp::RegisterHotKey(a.Window, 1, TestModifiers, VK_F10));
    ASSERT_FALSE(qp::RegisterHotKey(b.Window, 0, TestModifiers, VK_F10));

    qp::DeallocateHWnd(a.Window);
    Forget(a.Window);

    EXPECT_TRUE(qp::RegisterHotKey(b.Window, 0, TestModifiers, VK_F9));
    EXPECT_TRUE(qp::RegisterHotKey(b.Window, 1, TestModifiers, VK_F10));
}

TEST_F(Win32Backend, RefusesWhatUser32WouldTurnIntoAnotherRegistration) {
    const Allocated a = Allocate([](qp::TMessage&) {});
    struct Case {
        const char* What;
        qp::HWND Window;
        int Id;
    };
    const Case refused[] = {
        {"null window (a registration for the thread)", nullptr, 1},
        {"negative identifier", a.Window, -1},
        {"identifier of the shared-DLL range", a.Window, 0xC000},
    };
    for (const Case& c : refused) {
        EXPECT_FALSE(qp::RegisterHotKey(c.Window, c.Id, TestModifiers, TestKey)) << c.What;
        EXPECT_FALSE(qp::UnregisterHotKey(c.Window, c.Id)) << c.What;
    }
    // Nothing was registered by the refused calls: the combination is free.
    ASSERT_TRUE(::RegisterHotKey(nullptr, 1, TestModifiers, TestKey));
    EXPECT_TRUE(::UnregisterHotKey(nullptr, 1));
    EXPECT_TRUE(qp::RegisterHotKey(a.Window, 0xBFFF, TestModifiers, TestKey));
}

TEST_F(Win32Backend, MethodMayDeallocateItsOwnWindow) {
    qp::HWND self = nullptr;
    bool afterRelease = true;
    const Allocated a = Allocate([&](qp::TMessage& message) {
        if (message.Msg == WM_USER) {
            qp::DeallocateHWnd(self);
            // The window is gone; the platform calls refuse it instead of
            // reaching user32 with a dead handle.
            afterRelease = qp::RegisterHotKey(self, 2, TestModifiers, VK_F11);
            message.Result = 5;
        }
    });
    self = a.Window;
    Forget(a.Window);
    ASSERT_TRUE(qp::RegisterHotKey(a.Window, 1, TestModifiers, TestKey));

    EXPECT_EQ(::SendMessageW(a.Handle, WM_USER, 0, 0), 5);
    EXPECT_FALSE(afterRelease);
    EXPECT_FALSE(::IsWindow(a.Handle));
    const Allocated b = Allocate([](qp::TMessage&) {});
    EXPECT_TRUE(qp::RegisterHotKey(b.Window, 1, TestModifiers, TestKey));
    EXPECT_TRUE(qp::RegisterHotKey(b.Window, 2, TestModifiers, VK_F11));
}

// Windows made one after another, each released before the next is made (the
// allocator may give a new record the old one's memory): every handle is new,
// and a handle that has gone reaches no window through any call.
TEST_F(Win32Backend, AHandleThatHasGoneNamesNoLaterWindow) {
    std::vector<qp::HWND> handles;
    int laterMessages = 0;
    for (int i = 0; i < 8; ++i) {
        const Allocated a = Allocate([](qp::TMessage&) {});
        handles.push_back(a.Window);
        qp::DeallocateHWnd(a.Window);
        Forget(a.Window);
    }
    const Allocated later = Allocate([&](qp::TMessage& message) {
        if (message.Msg == WM_USER) {
            ++laterMessages;
        }
    });
    for (qp::HWND gone : handles) {
        EXPECT_NE(gone, later.Window);
        EXPECT_FALSE(qp::RegisterHotKey(gone, 1, TestModifiers, TestKey));
        EXPECT_FALSE(qp::UnregisterHotKey(gone, 1));
        EXPECT_EQ(qp::DefWindowProc(gone, WM_USER, 0, 0), 0);
        qp::DeallocateHWnd(gone); // ignored: the later window stays
    }
    EXPECT_EQ(std::set<qp::HWND>(handles.begin(), handles.end()).size(), handles.size());
    EXPECT_TRUE(::IsWindow(later.Handle));
    EXPECT_EQ(::SendMessageW(later.Handle, WM_USER, 0, 0), 0);
    EXPECT_EQ(laterMessages, 1);
    EXPECT_TRUE(qp::RegisterHotKey(later.Window, 1, TestModifiers, TestKey));
}

} // namespace
