#pragma once
// The test application of a suite about the X11 hot keys: the X11 backend on
// the X server named by DISPLAY, made for the rest of the process and installed
// before the application, so that the application's event source drives it and
// the forms' components use it (a fake installed for a scope still stands in
// for it there). The suite names its backend; it never takes the session's.

#include "platform/hotkeys/x11/X11HotKeyBackend.h"
#include "testing/TestApplication.h"

#include <gtest/gtest.h>

namespace quillet::platform::testing {

// The process's X11 backend, made and installed on first use. Never destroyed:
// the application's event source drives it until the process ends.
inline TX11HotKeyBackend& X11TestHotKeys() {
    static TX11HotKeyBackend* backend = [] {
        auto* made = new TX11HotKeyBackend();
        ProcessHotKeyBackend() = made;
        SetHotKeyBackend(made);
        return made;
    }();
    return *backend;
}

inline TApplication& X11TestApplication() {
    TX11HotKeyBackend& backend = X11TestHotKeys();
    TApplication& application = TestApplication();
    EXPECT_EQ(TestApplicationHotKeys(), &backend)
        << "the test application was made before the X11 backend, and drives another";
    return application;
}

} // namespace quillet::platform::testing
