// The calls of the hot key service before and after a backend is installed.
#include "platform/hotkeys/HotKeyService.h"
#include "testing/HotKeyBackend_fake.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

namespace quillet::platform {
namespace {

using ::testing::ElementsAre;

// No backend installed is a system without a hot key service: a component
// still gets its window, and every key is refused, so it starts without keys.
TEST(HotKeyService, WithNoBackendInstalledWindowsAreMadeAndEveryKeyIsRefused) {
    ASSERT_EQ(SetHotKeyBackend(nullptr), nullptr) << "this test process installs none";
    const HWND window = AllocateHWnd([](TMessage&) {});
    ASSERT_NE(window, nullptr);
    EXPECT_FALSE(RegisterHotKey(window, 0, 0, 0x71));
    EXPECT_FALSE(RegisterHotKey(window, 1, MOD_CONTROL, 0x2D));
    EXPECT_FALSE(UnregisterHotKey(window, 0));
    EXPECT_EQ(DefWindowProc(window, WM_HOTKEY, 0, 0), 0);
    SetHotKeyDescription(window, 0, "修改"); // no backend that lists descriptions: ignored
    DeallocateHWnd(window);
    DeallocateHWnd(window); // gone already: ignored
    const HWND next = AllocateHWnd([](TMessage&) {});
    EXPECT_NE(next, window) << "a handle is never given twice";
    DeallocateHWnd(next);
}

// Installing gives back what was installed before, so scopes nest; null puts
// the service back to none.
TEST(HotKeyService, InstallingReturnsThePreviousBackendAndNullInstallsNone) {
    ASSERT_EQ(SetHotKeyBackend(nullptr), nullptr);
    TFakeHotKeyBackend outer;
    EXPECT_EQ(SetHotKeyBackend(&outer), nullptr);
    {
        TFakeHotKeyBackendScope inner;
        EXPECT_EQ(&CurrentHotKeyBackend(), &inner.Fake());
    }
    EXPECT_EQ(&CurrentHotKeyBackend(), &outer);
    const HWND window = AllocateHWnd([](TMessage&) {});
    EXPECT_TRUE(RegisterHotKey(window, 0, 0, 0x71));
    DeallocateHWnd(window);
    EXPECT_THAT(outer.Log(),
                ElementsAre("Allocate(w1)", "Register(w1,0,0x0,0x71)=1", "Deallocate(w1)"));
    EXPECT_EQ(SetHotKeyBackend(nullptr), &outer);
    const HWND none = AllocateHWnd([](TMessage&) {});
    EXPECT_FALSE(RegisterHotKey(none, 0, 0, 0x71));
    DeallocateHWnd(none);
    EXPECT_EQ(outer.Log().size(), 3U) << "nothing reached the backend taken out";
}

} // namespace
} // namespace quillet::platform
