// Starts a program and reports, as one JSON line, the time from starting it to
// its first top-level window being mapped on the X server, and its peak resident
// memory. The program is stopped (SIGTERM) a moment after the window appears.
//
// Usage: startup_watch SETTLE_MS PROGRAM [ARGS...]
// The window is seen through SubstructureNotify on the root window, which this
// watcher selects before the program starts; no window manager is needed.

#include <xcb/xcb.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

double NowMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

struct FreeDeleter {
    void operator()(void* p) const noexcept { std::free(p); }
};

// Waits up to `timeoutMs` for a MapNotify of any top-level window.
bool WaitForMap(xcb_connection_t* connection, double timeoutMs) {
    const double deadline = NowMs() + timeoutMs;
    pollfd descriptor{xcb_get_file_descriptor(connection), POLLIN, 0};
    for (;;) {
        while (std::unique_ptr<xcb_generic_event_t, FreeDeleter> event{
            xcb_poll_for_event(connection)}) {
            if ((event->response_type & 0x7F) == XCB_MAP_NOTIFY) {
                return true;
            }
        }
        const double left = deadline - NowMs();
        if (left <= 0 || xcb_connection_has_error(connection) != 0) {
            return false;
        }
        if (poll(&descriptor, 1, static_cast<int>(left) + 1) < 0 && errno != EINTR) {
            return false;
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s SETTLE_MS PROGRAM [ARGS...]\n", argv[0]);
        return 2;
    }
    const int settleMs = std::atoi(argv[1]);
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection) != 0) {
        std::fprintf(stderr, "cannot connect to the X server (DISPLAY)\n");
        return 2;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(connection, root, XCB_CW_EVENT_MASK, &mask);
    // A round trip, so the selection is in force before the program starts.
    std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));

    const double start = NowMs();
    const pid_t child = fork();
    if (child == 0) {
        execv(argv[2], argv + 2);
        std::perror("execv");
        _exit(127);
    }
    const bool mapped = WaitForMap(connection, 20000);
    const double shown = NowMs() - start;
    if (mapped) {
        usleep(static_cast<useconds_t>(settleMs) * 1000U);
    }
    kill(child, SIGTERM);
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    xcb_disconnect(connection);
    if (!mapped) {
        std::fprintf(stderr, "no window was shown\n");
        return 1;
    }
    std::printf("{\"shown_ms\": %.3f, \"peak_rss_kb\": %ld}\n", shown, usage.ru_maxrss);
    return 0;
}
