/*
 * Spawns an Xvfb child and learns its display number through a pipe. The constructor passes the
 * pipe's write end as -displayfd, then collects digits from the read end until a newline completes
 * the name. Process id and name are set separately, so the destructor also ends a server that
 * never reported a number.
 */
#include "testing/XServer.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

extern char** environ;

namespace quillet::testing {

TXServer::TXServer(const std::vector<std::string>& screens) {
    int fds[2];
    if (::pipe(fds) != 0) {
        return;
    }
    const std::string displayFd = std::to_string(fds[1]);
    std::vector<std::string> args{"Xvfb", "-displayfd", displayFd, "-nolisten", "tcp", "-noreset"};
    for (std::size_t i = 0; i < screens.size(); ++i) {
        args.insert(args.end(), {"-screen", std::to_string(i), screens[i]});
    }
    std::vector<char*> argv;
    for (std::string& a : args) {
        // These pointers lead into the strings of args, which must stay unchanged until the spawn.
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    // Its chatter (keymap warnings) is not the test's output.
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", 0, 0);
    pid_t pid = -1;
    const int spawned = ::posix_spawnp(&pid, "Xvfb", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (spawned != 0) {
        ::close(fds[0]);
        return;
    }
    pid_ = pid;
    // Xvfb writes the display number and a newline once it accepts clients.
    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd readable{fds[0], POLLIN, 0};
        if (::poll(&readable, 1, 200) <= 0) {
            continue;
        }
        char c = 0;
        // End of file arrives here when Xvfb exits early, since the parent has closed its own
        // write end.
        if (::read(fds[0], &c, 1) != 1) {
            break;
        }
        if (c == '\n') {
            // The digits 9 and 9 give ":99", and Screen(1) then gives ":99.1".
            name_ = ":" + number;
            break;
        }
        number += c;
    }
    ::close(fds[0]);
}

TXServer::~TXServer() {
    // Without this check a failed start would hand -1 to kill, which signals every process the
    // user may signal.
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
}

std::string TXServer::Screen(int screen) const {
    return name_ + "." + std::to_string(screen);
}

} // namespace quillet::testing
