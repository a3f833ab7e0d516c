/*
 * Tests the claim that makes one instance the holder for a session, and the request by which a
 * later start asks that holder to come forward. Typically two objects claim the same name; the
 * second asks from another thread while the test thread serves the first, and the reply tells
 * whether the window came to the front, stayed behind or nobody answered. On POSIX the claim is a
 * socket file in a directory made for each test, so one test can also send raw lines to it. The
 * rules for tokens and display names are checked on their own, partly through environment
 * variables.
 */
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
#include <string_view>
#include <utility>
#include <vector>

#ifdef _WIN32
#include "platform/Win32Api.h"
#else
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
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
        // The process id keeps simultaneous runs apart. Tests of one run share this name, so each
        // of them depends on earlier claims having ended with their objects.
        name_ = "io.github.quillet.Test." + std::to_string(::GetCurrentProcessId());
#else
        // mkdtemp replaces the six X in place, which is why it gets a writable string; afterwards
        // the string is the path of the new directory.
        std::string pattern = ::testing::TempDir() + "quillet-instance-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        directory_ = pattern;
        // Has to be set before the first claim, because the holder puts its socket file in this
        // directory.
        ASSERT_EQ(::setenv("XDG_RUNTIME_DIR", directory_.c_str(), 1), 0);
        name_ = "io.github.quillet.Test";
#endif
    }

    void TearDown() override {
#ifndef _WIN32
        // With an error_code, a failed removal does not throw out of TearDown.
        std::error_code ignored;
        std::filesystem::remove_all(directory_, ignored);
#endif
    }

    // Returns an object whether or not it got the claim, so callers check Held(). The pointer lets
    // a test end a claim at a chosen moment with reset().
    std::unique_ptr<TSessionInstance> Claim(std::string_view session = ":7") {
        return std::make_unique<TSessionInstance>(name_, session);
    }

    // Asks the holder from another thread, as a later start does from its own
    // process, while this thread runs the holder's side of the event loop.
    static TActivation AskWhileServing([[maybe_unused]] TSessionInstance& holder,
                                       TSessionInstance& later, std::chrono::milliseconds timeout,
                                       std::string_view activationToken = {}) {
        // The lambda keeps a reference and a view into the caller's data. Both stay valid because
        // this function does not return before the future is ready.
        auto asked = std::async(std::launch::async, [&later, timeout, activationToken] {
            return later.AskHolderToActivate(timeout, activationToken);
        });
        // A zero wait only looks at the future. The pause is the wait of up to 10 ms in the loop
        // body, so a finished answer is noticed within about that time.
        while (asked.wait_for(0ms) != std::future_status::ready) {
#ifdef _WIN32
            ::MSG message{};
            while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
                ::DispatchMessageW(&message);
            }
            ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
#else
            // The descriptor turns readable when a request is waiting; ServeRequest is called only
            // then.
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
    // Dropped as well, so the claim that follows meets neither of the earlier objects.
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
        holder->OnActivate([&activations, throws = row.Throws](std::string_view) {
            ++activations;
            if (throws) {
                throw std::runtime_error("no window");
            }
            return true;
        });

        EXPECT_EQ(AskWhileServing(*holder, *later, 10s), TActivation::Front);
        EXPECT_EQ(activations, 1);
        // An exception in the callback reaches the handler and does not cost the later start its
        // answer, which is Front in both rows. The messages are read before the second request,
        // which throws again in the second row.
        EXPECT_EQ(handler.Messages(),
                  row.Throws ? std::vector<std::string>{"no window"} : std::vector<std::string>{});
        // A second request is served as the first.
        EXPECT_EQ(AskWhileServing(*holder, *later, 10s), TActivation::Front);
        EXPECT_EQ(activations, 2);
    }
}

// The later start's activation token reaches the holder as the launcher gave
// it, or not at all when it cannot be one; the holder's word on its window
// comes back. Windows has no tokens to hand over: the later start gives the
// holder its right to the foreground instead.
TEST_F(SessionInstanceTest, TheLaterStartsTokenReachesTheHolderAndItsWordComesBack) {
#ifdef _WIN32
    constexpr bool tokensTravel = false;
#else
    constexpr bool tokensTravel = true;
#endif
    const std::string longest(MaxActivationTokenSize, 'k');
    // Front is what the callback returns, and it alone decides Answer; an unusable token changes
    // only Received. The line break row matters because a request ends at its line break: sent as
    // it is, the rest would read as a second request.
    const struct {
        const char* Case;
        std::string Sent;
        bool Front;
        std::string Received;
        TActivation Answer;
    } rows[] = {
        {"a compositor's token", "kwin-12", true, "kwin-12", TActivation::Front},
        {"a startup id", "host;1234-5-x_TIME678", true, "host;1234-5-x_TIME678",
         TActivation::Front},
        {"the longest token", longest, true, longest, TActivation::Front},
        {"no token, the window stays behind", "", false, "", TActivation::Behind},
        {"one character too long", longest + "k", false, "", TActivation::Behind},
        {"a line break inside", "kwin-1\nactivate kwin-2", true, "", TActivation::Front},
        {"a space", "kwin 1", true, "", TActivation::Front},
        {"a control character", "kwin\x1b[2J", true, "", TActivation::Front},
        {"not ASCII", "kwin-\xc3\xa9", true, "", TActivation::Front},
    };
    auto holder = Claim();
    auto later = Claim();
    ASSERT_TRUE(holder->Held());
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Case);
        std::vector<std::string> received;
        // Set again for each row, replacing the previous callback, which refers to a vector that
        // is already gone.
        holder->OnActivate([&received, front = row.Front](std::string_view token) {
            received.emplace_back(token);
            return front;
        });
        EXPECT_EQ(AskWhileServing(*holder, *later, 10s, row.Sent), row.Answer);
        // Expects one element even when no token arrives: the callback runs exactly once, then
        // with an empty string.
        EXPECT_EQ(received, std::vector<std::string>{tokensTravel ? row.Received : ""});
    }
}

TEST(ActivationToken, PrintableAsciiUpToItsLimitElseNothing) {
    // An unusable token is refused whole, not trimmed: "kwin-3\n" gives nothing rather than
    // "kwin-3". The NUL row passes its length of 7 because a string built from the bare literal
    // would end at the NUL.
    const struct {
        const char* Case;
        std::string Text;
        std::string Expected;
    } rows[] = {
        {"a token", "kwin-3", "kwin-3"},
        {"a UUID", "6c3b7a2e-4f1d-4a55-9e0c-1f2d3c4b5a69", "6c3b7a2e-4f1d-4a55-9e0c-1f2d3c4b5a69"},
        {"empty", "", ""},
        {"a space", "a b", ""},
        {"a trailing line break", "kwin-3\n", ""},
        {"a NUL", std::string("kwin\0-3", 7), ""},
        {"DEL", "kwin\x7f", ""},
        {"too long", std::string(MaxActivationTokenSize + 1, 'k'), ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Case);
        EXPECT_EQ(ActivationToken(row.Text), row.Expected);
    }
}

TEST_F(SessionInstanceTest, AHolderThatDoesNotServeLeavesTheLaterStartWithoutAnAnswer) {
    auto holder = Claim();
    auto later = Claim();
    ASSERT_TRUE(holder->Held());
    bool activated = false;
    holder->OnActivate([&activated](std::string_view) { return activated = true; });

    // This thread goes straight to get() and serves nothing, so the request can only run into its
    // 300 ms limit.
    auto asked =
        std::async(std::launch::async, [&later] { return later->AskHolderToActivate(300ms); });
    EXPECT_EQ(asked.get(), TActivation::NoAnswer);
    EXPECT_FALSE(activated);
}

#ifndef _WIN32
TEST_F(SessionInstanceTest, SessionsAreToldApartByTheirDisplay) {
    // Kept in a variable so that the claim on :7 lasts; the claims checked next are temporaries
    // that end with their statements.
    auto first = Claim(":7");
    EXPECT_FALSE(Claim(":7")->Held());
    EXPECT_TRUE(Claim(":8")->Held());
    // A display name too long for a socket's path is claimed all the same.
    const std::string longName = "/run/user/1000/" + std::string(200, 'w');
    // The name has 15 + 200 = 215 characters, while a socket path holds 108 bytes on Linux. Both
    // objects must still arrive at the same address, or the second would hold too and the request
    // below would find nobody.
    auto longHolder = Claim(longName);
    auto longLater = Claim(longName);
    EXPECT_TRUE(longHolder->Held());
    EXPECT_FALSE(longLater->Held());
    EXPECT_EQ(AskWhileServing(*longHolder, *longLater, 10s), TActivation::Front);
}

TEST_F(SessionInstanceTest, AHolderThatCrashedLeavesNothingThatBlocksTheNextStart) {
    // The child is a copy of the test runner and must not return into it. It leaves through _exit,
    // which skips destructors, and its exit code tells the parent whether it held the claim.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Claims, then ends without its destructors: the socket file stays.
        const TSessionInstance crashed(name_, ":7");
        ::_exit(crashed.Held() ? 0 : 1);
    }
    int status = 0;
    // Waits for the child's end before claiming, since a child still running could still hold the
    // name.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    auto holder = Claim();
    auto later = Claim();
    EXPECT_TRUE(holder->Held());
    int activations = 0;
    // Counts the call and returns true each time, as the count is at least 1 after the increment.
    holder->OnActivate([&activations](std::string_view) { return ++activations > 0; });
    EXPECT_EQ(AskWhileServing(*holder, *later, 10s), TActivation::Front);
    EXPECT_EQ(activations, 1);
}

// Anyone of this user's processes may connect: what it sends is read as input.
// A line that is no request gets no answer and moves nothing; a request whose
// token cannot be one still brings the window forward, without the token.
TEST_F(SessionInstanceTest, TheHolderReadsWhatAnyProcessSendsAsInput) {
    auto holder = Claim();
    ASSERT_TRUE(holder->Held());
    std::vector<std::string> received;
    holder->OnActivate([&received](std::string_view token) {
        received.emplace_back(token);
        return true;
    });
    std::string socketPath;
    // Looks the socket up by its extension, so the test holds whatever the rest of the file name
    // is.
    for (const auto& entry : std::filesystem::directory_iterator(directory_)) {
        if (entry.path().extension() == ".socket") {
            socketPath = entry.path().string();
        }
    }
    ASSERT_FALSE(socketPath.empty());
    // Sends `line` and returns the holder's answer ("" when it closed without one).
    const auto send = [&holder, &socketPath](const std::string& line) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // copy adds no terminator; the zeroed structure and the byte held back provide it.
        socketPath.copy(address.sun_path, sizeof(address.sun_path) - 1);
        EXPECT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
        // MSG_NOSIGNAL turns a connection closed by the holder into an error here instead of a
        // SIGPIPE that would end the test run.
        EXPECT_EQ(::send(fd, line.data(), line.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(line.size()));
        pollfd watched{holder->RequestDescriptor(), POLLIN, 0};
        EXPECT_EQ(::poll(&watched, 1, 10'000), 1);
        holder->ServeRequest();
        std::string answer(16, '\0');
        // By now the holder has answered or closed, so nothing is gained by waiting. An error and
        // a closed connection both give an empty string.
        const ssize_t got = ::recv(fd, answer.data(), answer.size(), MSG_DONTWAIT);
        ::close(fd);
        answer.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
        return answer;
    };
    // An empty Received means the callback did not run, while {""} is one call without a token.
    // The row without a line break also requires ServeRequest to return although the sender keeps
    // the connection open. In the last row the line itself is too long, so the whole request is
    // dropped and not just its token.
    const struct {
        const char* Case;
        std::string Line;
        std::string Answer;
        std::vector<std::string> Received;
    } rows[] = {
        {"a request with a token", "activate kwin-7\n", "ok\n", {"kwin-7"}},
        {"a request without", "activate\n", "ok\n", {""}},
        {"two spaces", "activate  kwin-7\n", "ok\n", {""}},
        {"a control character", "activate kwin\x07\n", "ok\n", {""}},
        {"no space before the token", "activatekwin-7\n", "", {}},
        {"another word", "raise\n", "", {}},
        {"no line break", "activate kwin-7", "", {}},
        {"a token too long for a request",
         "activate " + std::string(MaxActivationTokenSize + 8, 'k') + "\n",
         "",
         {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Case);
        // The callback is shared by all rows, so what the previous one received has to go first.
        received.clear();
        EXPECT_EQ(send(row.Line), row.Answer);
        EXPECT_EQ(received, row.Received);
    }
}

TEST(LaunchActivationToken, TheLaunchersTokenWhenItCanBeOne) {
    const struct {
        const char* Value;
        const char* Expected;
    } rows[] = {
        {"kwin-5", "kwin-5"},
        {"", ""},
        {"kwin 5", ""},
        {nullptr, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Value ? row.Value : "unset");
        // A null value stands for an unset variable, which setenv cannot express; unset and empty
        // both have to give an empty token.
        row.Value ? ::setenv("XDG_ACTIVATION_TOKEN", row.Value, 1)
                  : ::unsetenv("XDG_ACTIVATION_TOKEN");
        EXPECT_EQ(LaunchActivationToken(), row.Expected);
    }
    ::unsetenv("XDG_ACTIVATION_TOKEN");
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
        // Both variables are set or removed in each row, so neither the previous row nor the
        // environment of the test run shows through.
        row.Wayland ? ::setenv("WAYLAND_DISPLAY", row.Wayland, 1) : ::unsetenv("WAYLAND_DISPLAY");
        row.X11 ? ::setenv("DISPLAY", row.X11, 1) : ::unsetenv("DISPLAY");
        EXPECT_EQ(SessionDisplayName(), row.Expected);
    }
}
#endif

} // namespace
} // namespace quillet::platform
