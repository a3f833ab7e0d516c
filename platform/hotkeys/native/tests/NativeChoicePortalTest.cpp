// The Linux choice of the hot key backend with the stand-in portal on the
// private bus of scripts/portal-track.sh: the portal in a Wayland session that
// offers GlobalShortcuts, X11 everywhere else.
#include "platform/hotkeys/native/NativeHotKeyBackend.h"
#include "platform/hotkeys/native/X11UntilPortal.h"
#include "platform/hotkeys/portal/PortalHotKeyBackend.h"
#include "platform/hotkeys/x11/X11HotKeyBackend.h"
#include "testing/EnvironmentVariable.h"
#include "testing/PumpUntil.h"
#include "testing/XClient.h"
#include "testing/portal/StandinPortal.h"

#include <X11/keysym.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace quillet::platform {
namespace {

using namespace std::chrono_literals;
using quillet::testing::PumpUntil;
using quillet::testing::TActivationBus;
using quillet::testing::TEnvironmentVariable;
using quillet::testing::TPortalControl;
using quillet::testing::TStandinPortal;
using quillet::testing::TXClient;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr UINT VkInsert = 0x2D;

enum class TKind { Portal, X11, X11UntilPortal };

TKind KindOf(THotKeyBackend& backend) {
    if (dynamic_cast<TPortalHotKeyBackend*>(&backend) != nullptr) {
        return TKind::Portal;
    }
    if (dynamic_cast<TX11UntilPortalBackend*>(&backend) != nullptr) {
        return TKind::X11UntilPortal;
    }
    EXPECT_NE(dynamic_cast<TX11HotKeyBackend*>(&backend), nullptr);
    return TKind::X11;
}

TEST(NativeChoicePortal, TheChoiceFollowsTheSessionAndThePortal) {
    QUILLET_SKIP_WITHOUT_PRIVATE_BUS();
    std::optional<TStandinPortal> standin;
    struct TCase {
        const char* Name;
        const char* WaylandDisplay;
        const char* SessionType;
        int Portal; // 0: none on the bus, 1: without GlobalShortcuts, 2: with it
        TKind Expect;
        bool ExpectLine;
    };
    // A Wayland session whose bus answers awaits a portal that has not (yet).
    const std::vector<TCase> cases{
        {"X11 session with a portal", nullptr, "x11", 2, TKind::X11, false},
        {"Wayland without a portal", "wayland-0", nullptr, 0, TKind::X11UntilPortal, true},
        {"Wayland, portal without the interface", "wayland-0", nullptr, 1, TKind::X11UntilPortal,
         true},
        {"Wayland with the portal", "wayland-0", nullptr, 2, TKind::Portal, false},
        {"Wayland by session type", nullptr, "wayland", 2, TKind::Portal, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TEnvironmentVariable display("WAYLAND_DISPLAY", c.WaylandDisplay);
        TEnvironmentVariable type("XDG_SESSION_TYPE", c.SessionType);
        if (c.Portal > 0) {
            standin.emplace(TStandinPortal::TOptions{.Interface = c.Portal == 2});
        }
        ::testing::internal::CaptureStderr();
        auto backend = MakeNativeHotKeyBackend({});
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(KindOf(*backend), c.Expect);
        if (c.ExpectLine) {
            EXPECT_THAT(err, HasSubstr("only while one of its X11 windows has the focus"));
        } else {
            EXPECT_THAT(err, Not(HasSubstr("portal")));
        }
        backend.reset();
        standin.reset();
    }
}

// A portal that answers after the start-up bound (a session's bus starting it
// slowly), or that appears on the bus later: the window is not held up, X11
// grabs serve meanwhile, and when the portal answers it takes the keys, the
// X11 grabs given back first so that nothing is held twice.
TEST(NativeChoicePortal, APortalThatAnswersLateTakesTheKeysAndTheX11GrabsGoBack) {
    QUILLET_SKIP_WITHOUT_PRIVATE_BUS();
    TXClient other;
    ASSERT_TRUE(other.Connected()) << "needs an X display";
    const xcb_keycode_t insert = other.KeycodeOf(XK_Insert);
    ASSERT_NE(insert, 0);
    struct TCase {
        const char* Name;
        bool Activated; // started by the bus on the first call, else started by hand later
    };
    for (const TCase& c : {TCase{"started on demand, answering 2 s late", true},
                           TCase{"appearing on the bus later", false}}) {
        SCOPED_TRACE(c.Name);
        TEnvironmentVariable display("WAYLAND_DISPLAY", "wayland-0");
        std::optional<TActivationBus> bus;
        if (c.Activated) {
            bus.emplace(TStandinPortal::TOptions{.StartDelay = 2s});
        }
        ::testing::internal::CaptureStderr();
        const auto start = std::chrono::steady_clock::now();
        auto backend = MakeNativeHotKeyBackend({});
        const auto took = std::chrono::steady_clock::now() - start;
        auto* both = dynamic_cast<TX11UntilPortalBackend*>(backend.get());
        ASSERT_NE(both, nullptr);
        EXPECT_LT(took, 1500ms);
        std::vector<TMessage> received;
        const HWND window = backend->AllocateWindow([&](TMessage& m) { received.push_back(m); });
        ASSERT_TRUE(backend->RegisterHotKey(window, 1, 0, VkInsert));
        EXPECT_FALSE(other.CanGrab(0, insert)) << "X11 does not hold Insert meanwhile";

        std::optional<TStandinPortal> later;
        if (!c.Activated) {
            later.emplace();
        }
        const bool taken = PumpUntil(
            *backend, [&] { return both->OnPortal(); }, 10s);
        const bool bound =
            taken && PumpUntil(*backend, [&] { return both->Portal().SessionBound(); });
        const std::string err = ::testing::internal::GetCapturedStderr();
        ASSERT_TRUE(bound) << err;
        EXPECT_THAT(err, HasSubstr("the GlobalShortcuts portal answered; the hot keys now go "
                                   "through it"));
        EXPECT_TRUE(other.CanGrab(0, insert)) << "an X11 grab is still held";
        TPortalControl& control = c.Activated ? bus->Control(5s) : later->Control();
        ASSERT_NE(control.Activate("insert"), 0U);
        EXPECT_TRUE(PumpUntil(*backend, [&] {
            return std::ranges::any_of(
                received, [](const TMessage& m) { return m.Msg == WM_HOTKEY && m.WParam == 1; });
        }));
        backend->DeallocateWindow(window);
        backend.reset();
    }
}

} // namespace
} // namespace quillet::platform
