// The Linux choice of the hot key backend with the stand-in portal on the
// private bus of scripts/portal-track.sh: the portal in a Wayland session that
// offers GlobalShortcuts, X11 everywhere else.
#include "platform/hotkeys/native/NativeHotKeyBackend.h"
#include "platform/hotkeys/portal/PortalHotKeyBackend.h"
#include "platform/hotkeys/x11/X11HotKeyBackend.h"
#include "testing/EnvironmentVariable.h"
#include "testing/portal/StandinPortal.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace quillet::platform {
namespace {

using quillet::testing::TEnvironmentVariable;
using quillet::testing::TStandinPortal;
using ::testing::HasSubstr;
using ::testing::Not;

TEST(NativeChoicePortal, TheChoiceFollowsTheSessionAndThePortal) {
    QUILLET_SKIP_WITHOUT_PRIVATE_BUS();
    std::optional<TStandinPortal> standin;
    struct TCase {
        const char* Name;
        const char* WaylandDisplay;
        const char* SessionType;
        int Portal; // 0: none on the bus, 1: without GlobalShortcuts, 2: with it
        bool ExpectPortal;
        bool ExpectLine;
    };
    const std::vector<TCase> cases{
        {"X11 session with a portal", nullptr, "x11", 2, false, false},
        {"Wayland without a portal", "wayland-0", nullptr, 0, false, true},
        {"Wayland, portal without the interface", "wayland-0", nullptr, 1, false, true},
        {"Wayland with the portal", "wayland-0", nullptr, 2, true, false},
        {"Wayland by session type", nullptr, "wayland", 2, true, false},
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
        EXPECT_EQ(dynamic_cast<TPortalHotKeyBackend*>(backend.get()) != nullptr, c.ExpectPortal);
        EXPECT_EQ(dynamic_cast<TX11HotKeyBackend*>(backend.get()) != nullptr, !c.ExpectPortal);
        if (c.ExpectLine) {
            EXPECT_THAT(err, HasSubstr("only while one of its X11 windows has the focus"));
        } else {
            EXPECT_THAT(err, Not(HasSubstr("portal")));
        }
        backend.reset();
        standin.reset();
    }
}

} // namespace
} // namespace quillet::platform
