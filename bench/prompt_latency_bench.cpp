// Time from an XTest press of Insert, while another program has the focus, to
// the running tool's Add prompt being mapped on the screen, against the same
// time for the floor (bench/prompt_floor.cpp: a program with the tool's widget
// set that holds Insert and shows a dialog with a label, a line edit and two
// buttons, and the tool's message after a cancel, nothing more),
// measured in the same run. Starts each program itself and closes it after its
// round; the two take turns, two rounds each. Needs an X server ($DISPLAY); run
// it through bench/prompt_bench.sh, which starts a private one (or
// bench/wine_bench.py for quillet.exe under Wine).
//
//   prompt_latency_bench [--launcher L] [--other TITLE] [--wait-held SECONDS]
//                        [--pause MS] [--floor FLOOR_BINARY] QUILLET_BINARY [presses]
//
// presses: per program, default 100, at least 50. --launcher starts both
// programs through L (`wine` for .exe files). --other gives the focus to the
// existing window titled TITLE instead of a window of the bench's own: Wine
// delivers its hot keys only while one of its own windows has the focus
// (Notepad, say); that window is a Wine window, activated with a click.
// --wait-held waits (up to SECONDS) until someone holds Insert on the X server
// before the first press: a desktop's shortcut daemon grabs the keys for the
// tool a while after its window is shown (the GlobalShortcuts portal). With
// --floor, the figure is the ratio of the medians, tool / floor; the target is
// at most 1.2. Without it the tool's figures stand alone.
// --pause waits MS milliseconds before each press, so that each program is at
// rest when it comes (what is left of the previous press, such as the tool's
// message torn down, is then not in the figure): its ratio is information, the
// target stays with the presses that follow each other at once.
//
// One connection watches the root window's substructure for MapNotify; another
// one acts (keys, focus). After each press the prompt is closed as a person
// would: focus it and press Escape (the tool, and the floor, then show a
// message: focus it and press Enter), and wait until all is gone before the
// next press.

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

struct TProgram {
    const char* Name;
    char* Binary;
    const char* ReadyTitle; // the title of its main window, mapped once Insert is held
    bool MessageAfterCancel;
    std::vector<double> Latencies;
    int ExitCode = 0;
};

struct TBench {
    testing::TXClient& Actor;
    xcb_connection_t* Watcher;
    std::vector<char*> Launcher;
    xcb_window_t Other = 0;
    bool OtherIsWine = false; // --other: another program's window, under Wine
    int WaitHeldSeconds = 0;
    int PauseMs = 0;
};

// Gives the other program the focus. A Wine window is activated with a click,
// as a user does: Wine's own idea of the foreground window, which the tool
// asks, does not follow an X focus change made behind its back.
bool FocusOther(TBench& bench) {
    if (!bench.OtherIsWine) {
        testing::FocusWindow(bench.Actor, bench.Other);
        return true;
    }
    if (testing::ActivateWineWindow(bench.Actor, bench.Other, 5s)) {
        return true;
    }
    std::fprintf(stderr, "prompt_latency_bench: the other window was not activated\n");
    return false;
}

// One round: starts the program, presses Insert `presses` times, ends it.
// False, with the reason on stderr, when something did not happen.
bool Round(TBench& bench, TProgram& program, int presses) {
    testing::TXClient& actor = bench.Actor;
    const xcb_window_t root = actor.Root();
    const xcb_keycode_t insert = actor.KeycodeOf(KeysymInsert);
    const xcb_keycode_t escape = actor.KeycodeOf(KeysymEscape);
    const xcb_keycode_t enter = actor.KeycodeOf(KeysymReturn);
    const std::string_view addPrompt = Vocabulary(TLiteralKind::lkDictionary).AddPrompt;

    pid_t pid = 0;
    std::vector<char*> childArgv = bench.Launcher;
    childArgv.push_back(program.Binary);
    childArgv.push_back(nullptr);
    if (posix_spawnp(&pid, childArgv[0], nullptr, nullptr, childArgv.data(), environ) != 0) {
        std::fprintf(stderr, "prompt_latency_bench: cannot start %s\n", childArgv[0]);
        return false;
    }
    const xcb_window_t main = testing::WaitForWindow(actor, program.ReadyTitle, 30s);
    if (main == 0) {
        std::fprintf(stderr, "prompt_latency_bench: %s: its window did not appear\n", program.Name);
        Stop(actor, pid, 0);
        return false;
    }
    // Wine activates a window it shows, and gives it the X focus a moment
    // after it is mapped: switching before that would be undone.
    if (bench.OtherIsWine && !testing::WaitForFocus(actor, main, 5s)) {
        std::fprintf(stderr, "prompt_latency_bench: %s: its window did not take the focus\n",
                     program.Name);
        Stop(actor, pid, main);
        return false;
    }
    if (!FocusOther(bench)) {
        Stop(actor, pid, main);
        return false;
    }
    if (bench.WaitHeldSeconds > 0) {
        const auto deadline = Clock::now() + std::chrono::seconds(bench.WaitHeldSeconds);
        while (actor.CanGrab(0, insert)) {
            if (Clock::now() > deadline) {
                std::fprintf(stderr, "prompt_latency_bench: nobody holds Insert\n");
                Stop(actor, pid, main);
                return false;
            }
            std::this_thread::sleep_for(50ms);
        }
    }
    for (int i = 0; i < presses; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(bench.PauseMs));
        Drain(bench.Watcher);
        const Clock::time_point sent = Clock::now();
        actor.Type(insert);
        const xcb_window_t prompt = NextMappedTopLevel(bench.Watcher, root, 5s);
        const Clock::time_point mapped = Clock::now();
        if (prompt == 0 || testing::WindowTitle(actor, prompt) != addPrompt) {
            std::fprintf(stderr, "prompt_latency_bench: %s: press %d: no Add prompt\n",
                         program.Name, i + 1);
            Stop(actor, pid, main);
            return false;
        }
        program.Latencies.push_back(
            std::chrono::duration<double, std::milli>(mapped - sent).count());

        testing::FocusWindow(actor, prompt);
        actor.Type(escape);
        xcb_window_t message = 0;
        if (program.MessageAfterCancel) {
            message = NextMappedTopLevel(bench.Watcher, root, 5s);
            if (message == 0) {
                std::fprintf(stderr, "prompt_latency_bench: %s: press %d: no message\n",
                             program.Name, i + 1);
                Stop(actor, pid, main);
                return false;
            }
            testing::FocusWindow(actor, message);
            actor.Type(enter);
        }
        if (!testing::WaitUntilGone(actor, prompt, 5s) ||
            (message != 0 && !testing::WaitUntilGone(actor, message, 5s))) {
            std::fprintf(stderr, "prompt_latency_bench: %s: press %d: a dialog stayed\n",
                         program.Name, i + 1);
            Stop(actor, pid, main);
            return false;
        }
        if (!FocusOther(bench)) {
            Stop(actor, pid, main);
            return false;
        }
    }
    program.ExitCode = Stop(actor, pid, main);
    if (program.ExitCode != 0) {
        std::fprintf(stderr, "prompt_latency_bench: %s exited with code %d\n", program.Name,
                     program.ExitCode);
        return false;
    }
    return true;
}

void PrintFigures(const TProgram& program) {
    const std::vector<double>& values = program.Latencies;
    double sum = 0;
    for (const double value : values) {
        sum += value;
    }
    std::printf(
        "  %-6s median %6.2f ms   p99 %6.2f ms   min %6.2f ms   max %6.2f ms   mean %6.2f ms\n",
        program.Name, Percentile(values, 0.5), Percentile(values, 0.99),
        *std::ranges::min_element(values), *std::ranges::max_element(values),
        sum / static_cast<double>(values.size()));
}

} // namespace

int main(int argc, char** argv) {
    std::vector<char*> launcher;
    std::string otherTitle;
    int waitHeld = 0;
    int pauseMs = 0;
    char* floorBinary = nullptr;
    int next = 1;
    for (; next + 1 < argc && argv[next][0] == '-' && argv[next][1] == '-'; next += 2) {
        const std::string option = argv[next];
        if (option == "--launcher") {
            launcher.push_back(argv[next + 1]);
        } else if (option == "--other") {
            otherTitle = argv[next + 1];
        } else if (option == "--wait-held") {
            waitHeld = std::atoi(argv[next + 1]);
        } else if (option == "--pause") {
            pauseMs = std::max(0, std::atoi(argv[next + 1]));
        } else if (option == "--floor") {
            floorBinary = argv[next + 1];
        } else {
            break;
        }
    }
    if (next >= argc || argv[next][0] == '-') {
        std::fprintf(stderr, "usage: prompt_latency_bench [--launcher L] [--other TITLE] "
                             "[--wait-held SECONDS] [--pause MS] [--floor FLOOR_BINARY] "
                             "QUILLET_BINARY [presses]\n");
        return 2;
    }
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

    // Another program has the focus: a window of the bench's own or the one named.
    TBench bench{actor, watcher.get(), launcher, 0, false, waitHeld, pauseMs};
    xcb_connection_t* connection = actor.Connection();
    if (otherTitle.empty()) {
        bench.Other = xcb_generate_id(connection);
        xcb_create_window(connection, XCB_COPY_FROM_PARENT, bench.Other, root, 0, 0, 200, 100, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
        xcb_map_window(connection, bench.Other);
        actor.Sync();
    } else {
        bench.Other = testing::WaitForWindow(actor, otherTitle, 30s);
        bench.OtherIsWine = true;
        if (bench.Other == 0) {
            std::fprintf(stderr, "prompt_latency_bench: no window titled %s\n", otherTitle.c_str());
            return 1;
        }
    }

    TProgram tool{"tool", argv[next], "Morvane", true, {}};
    TProgram floor{"floor", floorBinary, "prompt floor", true, {}};
    // Two rounds each, taking turns, so that both meet the same machine.
    const int rounds = 2;
    for (int round = 0; round < rounds; ++round) {
        const int count = presses / rounds + (round < presses % rounds ? 1 : 0);
        if (!Round(bench, tool, count) || (floorBinary != nullptr && !Round(bench, floor, count))) {
            return 1;
        }
    }

    std::printf("Insert press -> Add prompt mapped, %zu presses%s, %d rounds (XTest, Xvfb%s)",
                tool.Latencies.size(), floorBinary != nullptr ? " each, taking turns" : "", rounds,
                launcher.empty() ? "" : ", under the launcher");
    if (pauseMs > 0) {
        std::printf(", %d ms before each press", pauseMs);
    }
    std::printf("\n");
    PrintFigures(tool);
    if (floorBinary != nullptr) {
        PrintFigures(floor);
        const double ratio = Percentile(tool.Latencies, 0.5) / Percentile(floor.Latencies, 0.5);
        if (pauseMs > 0) {
            std::printf("  ratio tool/floor (medians) %.2f (information: each program at rest)\n",
                        ratio);
        } else {
            std::printf("  ratio tool/floor (medians) %.2f, target <= 1.20: %s\n", ratio,
                        ratio <= 1.2 ? "met" : "NOT met");
        }
    }
    return 0;
}
