#pragma once
// One application object per test process, created on first use and initialized
// as the program does (font fallbacks, caught exceptions shown in a message box,
// title "Morvane"). It lives until the process ends. Which Qt platform it uses
// comes from the environment the test runs in (QT_QPA_PLATFORM=offscreen, or the
// X server named by DISPLAY).
//
// As the program does, it drives the process's own hot key backend in its event
// loop: none (every key refused) unless the test program made one for its
// whole life before the application (see X11TestApplication.h).

#include "platform/hotkeys/HotKeyService.h"
#include "platform/qt/Application.h"
#include "platform/qt/HotKeyEventSource.h"
#include "platform/qt/HotKeyHandBack.h"
#include "testing/XDisplay.h"

#include <QObject>
#include <QString>

#include <gtest/gtest.h>

namespace quillet::platform::testing {

// The child of `parent` named `name` (a designer name such as "ListView1"); a
// test failure, and null, when there is none of type T.
template <typename T> T* FindChild(const QObject& parent, const char* name) {
    T* child = parent.findChild<T*>(QString::fromLatin1(name));
    if (child == nullptr) {
        ADD_FAILURE() << "no " << name << " in " << parent.objectName().toStdString();
    }
    return child;
}

// The hot key backend the test process keeps for its whole life; null: none.
inline THotKeyBackend*& ProcessHotKeyBackend() noexcept {
    static THotKeyBackend* backend = nullptr;
    return backend;
}

// The backend the test application's event source drives (null: none).
inline THotKeyBackend*& TestApplicationHotKeys() noexcept {
    static THotKeyBackend* backend = nullptr;
    return backend;
}

inline TApplication& TestApplication() {
    static int argc = 1;
    static char name[] = "quillet-test";
    static char* argv[] = {name, nullptr};
    // Never destroyed: Qt's global state must outlive every test's static data.
    static TApplication* application = [] {
        auto* created = new TApplication(argc, argv);
        created->Initialize();
        // The hot key event source lives as long as the process: it drives the
        // process's own backend, never a fake that a test installed (and
        // destroys when it ends).
        if (THotKeyBackend* backend = ProcessHotKeyBackend()) {
            static const auto* const events = new THotKeyEventSource(*backend);
            if (auto* forwarding = HotKeyFeature<THotKeyPressForwarding>(*backend)) {
                static const auto* const handBack = new THotKeyHandBack(*forwarding);
                static_cast<void>(handBack);
            }
            static_cast<void>(events);
        }
        TestApplicationHotKeys() = ProcessHotKeyBackend();
        created->SetTitle("Morvane");
        return created;
    }();
    return *application;
}

} // namespace quillet::platform::testing
