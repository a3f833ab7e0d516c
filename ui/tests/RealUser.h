#pragma once
// A person at the keyboard, for tests with the real X11 hot keys and the real
// dialogs. A hot key's command opens a modal dialog whose nested event loop runs
// on the GUI thread, so the test's own thread cannot take the user's steps one
// after the other. The user's side runs on a worker thread instead, with an X
// connection of its own: it injects keys with XTest, finds and focuses windows
// by title, and reads or changes widgets only through OnGui (a blocking queued
// call, served by whichever event loop the GUI thread is running, nested or not).
// The GUI thread only spins its event loop until the worker is done.
//
// Every wait is bounded. When a step fails, the worker records a test failure,
// stops, and closes every dialog still open, so the GUI thread always gets back.

#include "testing/Keysyms.h"
#include "testing/XClient.h"
#include "testing/XWindows.h"

#include <QApplication>
#include <QDialog>
#include <QMetaObject>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>

namespace quillet::testing {

// The keysyms that the user presses.
using namespace quillet::testing::keysyms;

// Runs `function` on the GUI thread and returns its result; called from the worker.
template <typename F> auto OnGui(F&& function) {
    using TResult = std::invoke_result_t<F&>;
    if constexpr (std::is_void_v<TResult>) {
        QMetaObject::invokeMethod(
            qApp, [&] { function(); }, Qt::BlockingQueuedConnection);
    } else {
        TResult result{};
        QMetaObject::invokeMethod(
            qApp, [&] { result = function(); }, Qt::BlockingQueuedConnection);
        return result;
    }
}

// Thrown by a failed step to end the user's script.
struct TUserStopped {};

class TRealUser {
public:
    static constexpr auto Timeout = std::chrono::seconds(10);

    explicit TRealUser(TXClient& x) : x_(x) {}

    // Records a failure and ends the script.
    [[noreturn]] static void Fail(const std::string& what) {
        ADD_FAILURE() << what;
        throw TUserStopped{};
    }

    // Presses and releases the key that produces `keysym`.
    void Press(std::uint32_t keysym) {
        auto [it, added] = keycodes_.try_emplace(keysym, 0);
        if (added) {
            it->second = x_.KeycodeOf(keysym);
        }
        if (it->second == 0) {
            Fail("no key produces keysym " + std::to_string(keysym));
        }
        x_.Type(it->second);
        x_.Sync();
    }
    // Types lower-case letters and digits (their keysyms are their ASCII codes).
    void Type(std::string_view text) {
        for (const char c : text) {
            Press(static_cast<unsigned char>(c));
        }
    }

    // Waits for the visible window titled `title`, gives it the keyboard focus
    // (there is no window manager to do it) and waits until the tool has taken
    // that focus. Returns the window.
    xcb_window_t Focus(std::string_view title) {
        const xcb_window_t window = WaitForWindow(
            x_, title, std::chrono::duration_cast<std::chrono::milliseconds>(Timeout));
        if (window == 0) {
            Fail("no window titled \"" + std::string(title) + "\" appeared" + GuiState());
        }
        FocusUntilActive(window, "\"" + std::string(title) + "\"");
        return window;
    }
    // The same for one of the tool's own top-level widgets.
    void Focus(const QWidget* widget) {
        const auto window = OnGui([widget] { return static_cast<xcb_window_t>(widget->winId()); });
        FocusUntilActive(
            window, "\"" + OnGui([widget] { return widget->windowTitle().toStdString(); }) + "\"");
    }

    // Waits until `window` is unmapped or destroyed.
    void WaitGone(xcb_window_t window, std::string_view what) {
        if (!WaitUntilGone(x_, window,
                           std::chrono::duration_cast<std::chrono::milliseconds>(Timeout))) {
            Fail(std::string(what) + " did not go away");
        }
    }

    // Waits until `condition` (evaluated on the GUI thread) holds.
    template <typename F> void WaitUntil(F condition, const std::string& what) {
        const auto deadline = std::chrono::steady_clock::now() + Timeout;
        while (!OnGui(condition)) {
            if (std::chrono::steady_clock::now() >= deadline) {
                Fail("timed out waiting for " + what + GuiState());
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    TXClient& X() { return x_; }

private:
    // Gives `window` the keyboard focus until the tool reports it active. When
    // the tool has not taken it after a while, the focus is moved away and back
    // (as a person clicks elsewhere and again): asking for a focus the window
    // already holds sends no event at all. Seen rarely under the sanitizer build:
    // the X focus on the form, yet no window of the tool active.
    void FocusUntilActive(xcb_window_t window, const std::string& what) {
        const auto active = [window] {
            const QWidget* activeWindow = QApplication::activeWindow();
            return activeWindow != nullptr && activeWindow->winId() == window;
        };
        const auto deadline = std::chrono::steady_clock::now() + Timeout;
        for (bool first = true; std::chrono::steady_clock::now() < deadline; first = false) {
            if (!first) {
                std::fprintf(stderr, "RealUser: asking again for the focus of %s\n", what.c_str());
                FocusWindow(x_, XCB_NONE);
            }
            FocusWindow(x_, window);
            const auto retry = std::chrono::steady_clock::now() + std::chrono::seconds(1);
            while (std::chrono::steady_clock::now() < retry) {
                if (OnGui(active)) {
                    return;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
        Fail("the window " + what + " (" + std::to_string(window) + ") did not become active" +
             GuiState());
    }

public:
    // What the tool shows now, for failure messages: the active window's title
    // and the focused widget's class and name.
    std::string GuiState() {
        std::string state = OnGui([] {
            const auto describe = [](const QWidget* widget) {
                if (widget == nullptr) {
                    return std::string("none");
                }
                return std::string(widget->metaObject()->className()) + " \"" +
                       (widget->isWindow() ? widget->windowTitle() : widget->objectName())
                           .toStdString() +
                       "\" " + std::to_string(widget->isWindow() ? widget->winId() : 0);
            };
            std::string text = " (active window: " + describe(QApplication::activeWindow()) +
                               "; modal: " + describe(QApplication::activeModalWidget()) +
                               "; focus: " + describe(QApplication::focusWidget()) +
                               "; visible windows:";
            for (const QWidget* widget : QApplication::topLevelWidgets()) {
                if (widget->isVisible()) {
                    text += " " + describe(widget);
                }
            }
            return text;
        });
        std::unique_ptr<xcb_get_input_focus_reply_t, decltype(&std::free)> focus(
            xcb_get_input_focus_reply(x_.Connection(), xcb_get_input_focus(x_.Connection()),
                                      nullptr),
            &std::free);
        return state + "; X focus: " + (focus ? std::to_string(focus->focus) : "?") + ")";
    }

private:
    TXClient& x_;
    std::map<std::uint32_t, xcb_keycode_t> keycodes_;
};

// Closes every modal dialog still open (top first), so that the nested loops
// they run return. Runs on the GUI thread.
inline void CloseOpenDialogs() {
    for (int guard = 0; guard < 16; ++guard) {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr) {
            return;
        }
        if (auto* dialog = qobject_cast<QDialog*>(modal)) {
            dialog->reject();
        } else {
            modal->close();
        }
    }
}

// Runs `script` as the user on a worker thread with its own X connection while
// this (the GUI) thread spins its event loop; returns when the script is done.
inline void RunUser(const std::function<void(TRealUser&)>& script) {
    std::atomic<bool> done{false};
    std::thread worker([&] {
        try {
            TXClient x;
            if (!x.Connected()) {
                TRealUser::Fail("the user's X connection failed");
            }
            TRealUser user(x);
            script(user);
        } catch (const TUserStopped&) {
        } catch (const std::exception& error) {
            ADD_FAILURE() << "the user's script threw: " << error.what();
        }
        // A closed dialog may lead to the next one (a prompt to its message):
        // close until none is left.
        for (int round = 0; round < 16; ++round) {
            if (!OnGui([] {
                    const bool open = QApplication::activeModalWidget() != nullptr;
                    CloseOpenDialogs();
                    return open;
                })) {
                break;
            }
        }
        done = true;
    });
    // Every step of the script is bounded, so this loop is too.
    while (!done.load()) {
        static_cast<void>(QTest::qWaitFor([&] { return done.load(); }, 1000));
    }
    worker.join();
}

} // namespace quillet::testing
