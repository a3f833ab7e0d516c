// Time from an XTest press of Insert, while another program has the focus, to
// the running tool's Add prompt being mapped on the screen. Starts the program
// itself and closes it at the end. Needs an X server ($DISPLAY); run it through
// bench/prompt_bench.sh, which starts a private one (or bench/wine_bench.py for
// quillet.exe under Wine).
//
//   prompt_latency_bench [--launcher L] [--other TITLE] [--wait-held SECONDS]
//                        QUILLET_BINARY [presses]
//
// presses: default 100, at least 50. --launcher starts the program through L
// (`wine` for quillet.exe). --other gives the focus to the existing window
// titled TITLE instead of a window of the bench's own: Wine delivers its hot
// keys only while one of its own windows has the focus (Notepad, say).
// --wait-held waits (up to SECONDS) until someone holds Insert on the X server
// before the first press: a desktop's shortcut daemon grabs the keys for the
// tool a while after its window is shown (the GlobalShortcuts portal).
//
// One connection watches the root window's substructure for MapNotify; another
// one acts (keys, focus). After each press the prompt is closed as a person
// would: focus it and press Escape, then focus the message that follows and
// press Enter, and wait until both are gone before the next press.

#include "literal/Literal.h"
#include "testing/Keysyms.h"
#include "testing/XClient.h"
#include "testing/XWindows.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using namespace quillet;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using namespace quillet::testing::keysyms;

struct TFree {
    void operator()(void* p) const noexcept { std::free(p); }
};

double Percentile(std::vector<double> values, double fraction) {
    std::ranges::sort(values);
    const auto index =
        static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
    return values[index];
}

// Waits for the next MapNotify of a top-level window on `watcher`; 0 on timeout.
xcb_window_t NextMappedTopLevel(xcb_connection_t* watcher, xcb_window_t root,
                                std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        while (std::unique_ptr<xcb_generic_event_t, TFree> event{xcb_poll_for_event(watcher)}) {
            if ((event->response_type & 0x7F) == XCB_MAP_NOTIFY) {
                const auto* map = reinterpret_cast<const xcb_map_notify_event_t*>(event.get());
                if (map->event == root) {
                    return map->window;
                }
            }
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            return 0;
        }
        pollfd descriptor{xcb_get_file_descriptor(watcher), POLLIN, 0};
        poll(&descriptor, 1, static_cast<int>(left.count()));
    }
}

void Drain(xcb_connection_t* watcher) {
    while (std::unique_ptr<xcb_generic_event_t, TFree> event{xcb_poll_for_event(watcher)}) {
    }
}

// Ends the program: WM_DELETE_WINDOW first, a kill if it does not end by itself.
int Stop(testing::TXClient& actor, pid_t pid, xcb_window_t main) {
    if (main != 0) {
        testing::SendDeleteWindow(actor, main);
    }
    for (int waited = 0; waited < 500; ++waited) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        std::this_thread::sleep_for(10ms);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<char*> launcher;
    std::string otherTitle;
    int waitHeld = 0;
    int next = 1;
    for (; next + 1 < argc && argv[next][0] == '-' && argv[next][1] == '-'; next += 2) {
        const std::string option = argv[next];
        if (option == "--launcher") {
            launcher.push_back(argv[next + 1]);
        } else if (option == "--other") {
            otherTitle = argv[next + 1];
        } else if (option == "--wait-held") {
            waitHeld = std::atoi(argv[next + 1]);
        } else {
            break;
        }
    }
    if (next >= argc || argv[next][0] == '-') {
        std::fprintf(stderr, "usage: prompt_latency_bench [--launcher L] [--other TITLE] "
                             "[--wait-held SECONDS] QUILLET_BINARY [presses]\n");
        return 2;
    }
    char* const binary = argv[next];
    const int presses = std::max(50, next + 1 < argc ? std::atoi(argv[next + 1]) : 100);
    testing::TXClient actor;
    std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> watcher(
        xcb_connect(nullptr, nullptr), &xcb_disconnect);
    if (!actor.Connected() || xcb_connection_has_error(watcher.get()) != 0) {
        std::fprintf(stderr, "prompt_latency_bench: needs an X display ($DISPLAY)\n");
        return 2;
    }
    const xcb_window_t root = actor.Root();
    const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(watcher.get(), root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(watcher.get());

    const xcb_keycode_t insert = actor.KeycodeOf(KeysymInsert);
    const xcb_keycode_t escape = actor.KeycodeOf(KeysymEscape);
    const xcb_keycode_t enter = actor.KeycodeOf(KeysymReturn);
    const std::string_view addPrompt = Vocabulary(TLiteralKind::lkDictionary).AddPrompt;

    pid_t pid = 0;
    std::vector<char*> childArgv = launcher;
    childArgv.push_back(binary);
    childArgv.push_back(nullptr);
    if (posix_spawnp(&pid, childArgv[0], nullptr, nullptr, childArgv.data(), environ) != 0) {
        std::fprintf(stderr, "prompt_latency_bench: cannot start %s\n", childArgv[0]);
        return 2;
    }
    const xcb_window_t main = testing::WaitForWindow(actor, "Morvane", 30s);
    if (main == 0) {
        std::fprintf(stderr, "prompt_latency_bench: the main window did not appear\n");
        Stop(actor, pid, 0);
        return 1;
    }
    // Another program has the focus: a window of the actor's own or the one
    // named, focused again after each round.
    xcb_connection_t* connection = actor.Connection();
    xcb_window_t other = 0;
    if (otherTitle.empty()) {
        other = xcb_generate_id(connection);
        xcb_create_window(connection, XCB_COPY_FROM_PARENT, other, root, 0, 0, 200, 100, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
        xcb_map_window(connection, other);
        actor.Sync();
    } else {
        other = testing::WaitForWindow(actor, otherTitle, 30s);
        if (other == 0) {
            std::fprintf(stderr, "prompt_latency_bench: no window titled %s\n", otherTitle.c_str());
            Stop(actor, pid, main);
            return 1;
        }
    }
    testing::FocusWindow(actor, other);
    if (waitHeld > 0) {
        const auto deadline = Clock::now() + std::chrono::seconds(waitHeld);
        while (actor.CanGrab(0, insert)) {
            if (Clock::now() > deadline) {
                std::fprintf(stderr, "prompt_latency_bench: nobody holds Insert\n");
                Stop(actor, pid, main);
                return 1;
            }
            std::this_thread::sleep_for(50ms);
        }
    }

    std::vector<double> latencies;
    for (int i = 0; i < presses; ++i) {
        Drain(watcher.get());
        const Clock::time_point sent = Clock::now();
        actor.Type(insert);
        const xcb_window_t prompt = NextMappedTopLevel(watcher.get(), root, 5s);
        const Clock::time_point mapped = Clock::now();
        if (prompt == 0 || testing::WindowTitle(actor, prompt) != addPrompt) {
            std::fprintf(stderr, "prompt_latency_bench: press %d: no Add prompt\n", i + 1);
            Stop(actor, pid, main);
            return 1;
        }
        latencies.push_back(std::chrono::duration<double, std::milli>(mapped - sent).count());

        testing::FocusWindow(actor, prompt);
        actor.Type(escape);
        const xcb_window_t message = NextMappedTopLevel(watcher.get(), root, 5s);
        if (message == 0) {
            std::fprintf(stderr, "prompt_latency_bench: press %d: no message\n", i + 1);
            Stop(actor, pid, main);
            return 1;
        }
        testing::FocusWindow(actor, message);
        actor.Type(enter);
        if (!testing::WaitUntilGone(actor, prompt, 5s) ||
            !testing::WaitUntilGone(actor, message, 5s)) {
            std::fprintf(stderr, "prompt_latency_bench: press %d: a dialog stayed\n", i + 1);
            Stop(actor, pid, main);
            return 1;
        }
        testing::FocusWindow(actor, other);
    }
    const int exitCode = Stop(actor, pid, main);

    double sum = 0;
    for (const double value : latencies) {
        sum += value;
    }
    const double median = Percentile(latencies, 0.5);
    std::printf("Insert press -> Add prompt mapped, %zu presses (running tool%s, XTest, Xvfb)\n",
                latencies.size(), launcher.empty() ? "" : ", under the launcher");
    std::printf("  median %.2f ms   p99 %.2f ms   min %.2f ms   max %.2f ms   mean %.2f ms\n",
                median, Percentile(latencies, 0.99), *std::ranges::min_element(latencies),
                *std::ranges::max_element(latencies), sum / static_cast<double>(latencies.size()));
    std::printf("  target: median under 50 ms: %s\n", median < 50.0 ? "met" : "NOT met");
    std::printf("  the tool exited with code %d\n", exitCode);
    return exitCode == 0 ? 0 : 1;
}
