// The Linux choice of the hot key backend where no portal can be had: X11,
// with one line on stderr in a Wayland session (the keys then reach the tool
// only while one of its X11 windows has the focus), and never held up long by
// a bus that does not answer.
#include "platform/hotkeys/native/NativeHotKeyBackend.h"
#include "platform/hotkeys/portal/PortalHotKeyBackend.h"
#include "platform/hotkeys/x11/X11HotKeyBackend.h"
#include "testing/EnvironmentVariable.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace quillet::platform {
namespace {

using namespace std::chrono_literals;
using quillet::testing::TEnvironmentVariable;
using ::testing::HasSubstr;
using ::testing::Not;

// A session bus that accepts connections and never answers, for the scope.
class TMuteBus {
public:
    TMuteBus() {
        EXPECT_NE(mkdtemp(dir_.data()), nullptr);
        path_ = std::string(dir_.data()) + "/bus";
        listener_ = socket(AF_UNIX, SOCK_STREAM, 0);
        EXPECT_GE(listener_, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path_.c_str());
        EXPECT_EQ(bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(listen(listener_, 4), 0);
    }
    ~TMuteBus() {
        close(listener_);
        unlink(path_.c_str());
        rmdir(dir_.data());
    }
    TMuteBus(const TMuteBus&) = delete;
    TMuteBus& operator=(const TMuteBus&) = delete;
    [[nodiscard]] std::string Address() const { return "unix:path=" + path_; }

private:
    std::string dir_ = "/tmp/quillet-mute-bus-XXXXXX";
    std::string path_;
    int listener_ = -1;
};

TEST(NativeChoice, WithoutAPortalItIsX11WithALineInAWaylandSession) {
    TMuteBus mute;
    const std::string muteAddress = mute.Address();
    struct TCase {
        const char* Name;
        const char* WaylandDisplay;
        const char* SessionType;
        std::string Bus;
        bool ExpectLine;
    };
    const std::vector<TCase> cases{
        // An X11 session never asks the bus.
        {"X11 session", nullptr, "x11", "unix:path=/nonexistent/bus", false},
        {"Wayland, no bus", "wayland-0", nullptr, "unix:path=/nonexistent/bus", true},
        {"Wayland by session type, no bus", nullptr, "wayland", "unix:path=/nonexistent/bus", true},
        // Connecting and probing take at most the probe time (1 s).
        {"Wayland, a bus that never answers", "wayland-0", nullptr, muteAddress, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TEnvironmentVariable display("WAYLAND_DISPLAY", c.WaylandDisplay);
        TEnvironmentVariable type("XDG_SESSION_TYPE", c.SessionType);
        TEnvironmentVariable bus("DBUS_SESSION_BUS_ADDRESS", c.Bus.c_str());
        ::testing::internal::CaptureStderr();
        const auto start = std::chrono::steady_clock::now();
        auto backend = MakeNativeHotKeyBackend({});
        const auto took = std::chrono::steady_clock::now() - start;
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(dynamic_cast<TX11HotKeyBackend*>(backend.get()), nullptr);
        if (c.ExpectLine) {
            EXPECT_THAT(err, HasSubstr("only while one of its X11 windows has the focus"));
        } else {
            EXPECT_THAT(err, Not(HasSubstr("portal")));
        }
        EXPECT_LT(took, 1500ms);
    }
}

} // namespace
} // namespace quillet::platform
