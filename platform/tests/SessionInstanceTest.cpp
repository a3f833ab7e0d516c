#include "platform/SessionInstance.h"
#include "testing/ExceptionHandlerScope.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#ifdef _WIN32
#include "platform/Win32Api.h"
#else
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace quillet::platform {
namespace {

using namespace std::chrono_literals;

// Each test claims names of its own: on POSIX in a fresh runtime directory,
// on Windows (one namespace for the whole session) under a name no other test
// run uses.
class SessionInstanceTest : public ::testing::Test {
protected:
    void SetUp() override {
#ifdef _WIN32
        name_ = "io.github.quillet.Test." + std::to_string(::GetCurrentProcessId());
#else
        std::string pattern = ::testing::TempDir() + "quillet-instance-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        directory_ = pattern;
        ASSERT_EQ(::setenv("XDG_RUNTIME_DIR", directory_.c_str(), 1), 0);
        name_ = "io.github.quillet.Test";
#endif
    }

    void TearDown() override {
#ifndef _WIN32
        std::error_code ignored;
        std::filesystem::remove_all(directory_, ignored);
#endif
    }

    std::unique_ptr<TSessionInstance> Claim(std::string_view session = ":7") {
        return std::make_unique<TSessionInstance>(name_, session);
    }

    // Asks the holder from another thread, as a later start does from its own
    // process, while this thread runs the holder's side of the event loop.
    static bool AskWhileServing([[maybe_unused]] TSessionInstance& holder, TSessionInstance& later,
                                std::chrono::milliseconds timeout) {
        auto asked = std::async(std::launch::async,
                                [&later, timeout] { return later.AskHolderToActivate(timeout); });
        while (asked.wait_for(0ms) != std::future_status::ready) {
#ifdef _WIN32
            ::MSG message{};
            while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
                ::DispatchMessageW(&message);
            }
            ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
#else
            pollfd watched{holder.RequestDescriptor(), POLLIN, 0};
            if (::poll(&watched, 1, 10) > 0) {
                holder.ServeRequest();
            }
#endif
        }
        return asked.get();
    }

    std::string name_;
    std::string directory_;
};

TEST_F(SessionInstanceTest, OneHolderPerSessionUntilItGoes) {
    auto first = Claim();
    auto second = Claim();
    EXPECT_TRUE(first->Held());
    EXPECT_FALSE(second->Held());

    first.reset();
    second.reset();
    EXPECT_TRUE(Claim()->Held()) << "the claim ends with its holder";
}

TEST_F(SessionInstanceTest, ALaterStartIsAnsweredOnceTheHolderHasActed) {
    const struct {
        const char* Case;
        bool Throws;
    } rows[] = {{"activates", false}, {"throws while activating", true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Case);
        testing::TExceptionHandlerScope handler;
        auto holder = Claim();
        auto later = Claim();
        ASSERT_TRUE(holder->Held());
        std::atomic<int> activations = 0;
        holder->OnActivate([&activations, throws = row.Throws] {
            ++activations;
            if (throws) {
                throw std::runtime_error("no window");
            }
        });

        EXPECT_TRUE(AskWhileServing(*holder, *later, 10s));
        EXPECT_EQ(activations, 1);
        EXPECT_EQ(handler.Messages(),
                  row.Throws ? std::vector<std::string>{"no window"} : std::vector<std::string>{});
        // A second request is served as the first.
        EXPECT_TRUE(AskWhileServing(*holder, *later, 10s));
        EXPECT_EQ(activations, 2);
    }
}

TEST_F(SessionInstanceTest, AHolderThatDoesNotServeLeavesTheLaterStartWithoutAnAnswer) {
    auto holder = Claim();
    auto later = Claim();
    ASSERT_TRUE(holder->Held());
    bool activated = false;
    holder->OnActivate([&activated] { activated = true; });

    auto asked =
        std::async(std::launch::async, [&later] { return later->AskHolderToActivate(300ms); });
    EXPECT_FALSE(asked.get());
    EXPECT_FALSE(activated);
}

#ifndef _WIN32
TEST_F(SessionInstanceTest, SessionsAreToldApartByTheirDisplay) {
    auto first = Claim(":7");
    EXPECT_FALSE(Claim(":7")->Held());
    EXPECT_TRUE(Claim(":8")->Held());
    // A display name too long for a socket's path is claimed all the same.
    const std::string longName = "/run/user/1000/" + std::string(200, 'w');
    auto longHolder = Claim(longName);
    auto longLater = Claim(longName);
    EXPECT_TRUE(longHolder->Held());
    EXPECT_FALSE(longLater->Held());
    EXPECT_TRUE(AskWhileServing(*longHolder, *longLater, 10s));
}

TEST_F(SessionInstanceTest, AHolderThatCrashedLeavesNothingThatBlocksTheNextStart) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Claims, then ends without its destructors: the socket file stays.
        const TSessionInstance crashed(name_, ":7");
        ::_exit(crashed.Held() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    auto holder = Claim();
    auto later = Claim();
    EXPECT_TRUE(holder->Held());
    int activations = 0;
    holder->OnActivate([&activations] { ++activations; });
    EXPECT_TRUE(AskWhileServing(*holder, *later, 10s));
    EXPECT_EQ(activations, 1);
}

TEST(SessionDisplayName, TheWaylandDisplayElseTheX11DisplayWithoutItsScreen) {
    const struct {
        const char* Wayland;
        const char* X11;
        const char* Expected;
    } rows[] = {
        {nullptr, ":0", ":0"},
        {nullptr, ":0.1", ":0"},
        {nullptr, "host:10.0", "host:10"},
        {"wayland-0", ":1", "wayland-0"},
        {"", ":1", ":1"},
        {nullptr, nullptr, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.Wayland ? row.Wayland : "-") + " " +
                     (row.X11 ? row.X11 : "-"));
        row.Wayland ? ::setenv("WAYLAND_DISPLAY", row.Wayland, 1) : ::unsetenv("WAYLAND_DISPLAY");
        row.X11 ? ::setenv("DISPLAY", row.X11, 1) : ::unsetenv("DISPLAY");
        EXPECT_EQ(SessionDisplayName(), row.Expected);
    }
}
#endif

} // namespace
} // namespace quillet::platform
