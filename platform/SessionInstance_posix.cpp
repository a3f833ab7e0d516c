// The session's one running copy on Linux and the other POSIX systems.
//
// Two files per session in a directory only this user can reach: `.lock`,
// whose flock the running copy holds for its whole life (the kernel drops it
// with the process, so a crash leaves nothing that blocks the next start),
// and `.socket`, on which the holder listens. The lock, not the socket, decides
// who runs: a socket file can outlive its process, and two starts at the same
// moment would both find it dead. Only the lock's holder removes and binds the
// socket, so a later start that finds the lock taken may meet the socket not
// yet bound, or the one a crashed holder left: it tries again until its time
// is up.

#include "platform/Exceptions.h"
#include "platform/SessionInstance.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace quillet::platform {

namespace {

using TClock = std::chrono::steady_clock;

// What a later start sends: the request, then its activation token if it has
// one, then a line break ("activate\n", "activate kwin-12\n"). What the holder
// answers once it has acted: its window is in front, or stays behind.
constexpr std::string_view ActivateRequest = "activate";
constexpr std::string_view ActivatedAnswer = "ok\n";
constexpr std::string_view BehindAnswer = "behind\n";
// The longest request a holder reads.
constexpr std::size_t RequestLimit = ActivateRequest.size() + 1 + MaxActivationTokenSize + 1;

// The token in a request line, or nullopt when the line is no request. A token
// that cannot be one is dropped: the window is still asked to come forward.
std::optional<std::string> RequestedToken(std::string_view line) {
    if (!line.starts_with(ActivateRequest) || !line.ends_with('\n')) {
        return std::nullopt;
    }
    line.remove_prefix(ActivateRequest.size());
    line.remove_suffix(1);
    if (line.empty()) {
        return std::string();
    }
    if (line.front() != ' ') {
        return std::nullopt;
    }
    return ActivationToken(line.substr(1));
}
// How long the holder waits for a connected process to send its request: ours
// sends it right after connecting. A process that stalls costs the window at
// most this.
constexpr int RequestWaitMilliseconds = 250;

class TDescriptor {
public:
    TDescriptor() = default;
    explicit TDescriptor(int fd) noexcept : fd_(fd) {}
    ~TDescriptor() { Reset(); }
    TDescriptor(TDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    TDescriptor& operator=(TDescriptor&& other) noexcept {
        if (this != &other) {
            Reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    TDescriptor(const TDescriptor&) = delete;
    TDescriptor& operator=(const TDescriptor&) = delete;

    [[nodiscard]] int Get() const noexcept { return fd_; }
    [[nodiscard]] bool Valid() const noexcept { return fd_ >= 0; }
    void Reset() noexcept {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }

private:
    int fd_ = -1;
};

// A directory that this user alone can enter and write: a user's runtime
// directory, or one made for the purpose under /tmp.
bool IsPrivateDirectory(const std::string& path) {
    struct stat status {};
    return !path.empty() && path.front() == '/' && ::lstat(path.c_str(), &status) == 0 &&
           S_ISDIR(status.st_mode) && status.st_uid == ::getuid() &&
           (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

std::string PrivateDirectory(std::string_view name) {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        runtime != nullptr && IsPrivateDirectory(runtime)) {
        return runtime;
    }
    std::string fallback =
        "/tmp/" + std::string(name) + "-" + std::to_string(static_cast<unsigned long>(::getuid()));
    ::mkdir(fallback.c_str(), 0700); // may exist already; checked below either way
    return IsPrivateDirectory(fallback) ? fallback : std::string();
}

// Letters, digits, dots and dashes as they are; anything else as '_'.
std::string FileNamePart(std::string_view text) {
    std::string part(text);
    std::replace_if(
        part.begin(), part.end(),
        [](char c) {
            return !((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                     c == '.' || c == '-');
        },
        '_');
    return part;
}

std::string Fnv1a(std::string_view text) {
    std::uint64_t hash = 14695981039346656037ULL;
    for (const char c : text) {
        hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
    }
    std::array<char, 17> hex{};
    std::snprintf(hex.data(), hex.size(), "%016llx", static_cast<unsigned long long>(hash));
    return hex.data();
}

// The files' common path without their endings. A socket's path must fit
// sockaddr_un (108 bytes with its end): a long runtime directory or display
// name gets a short hashed name instead of the readable one.
std::string ClaimPath(const std::string& directory, std::string_view name,
                      std::string_view session) {
    const std::string readable =
        directory + "/" + FileNamePart(name) + "-" +
        (session.empty() ? std::string("no-display") : FileNamePart(session));
    constexpr std::size_t longestEnding = sizeof(".socket");
    if (readable.size() + longestEnding <= sizeof(sockaddr_un{}.sun_path)) {
        return readable;
    }
    return directory + "/" + Fnv1a(std::string(name) + '\n' + std::string(session));
}

bool SocketAddress(const std::string& path, sockaddr_un& address) {
    address = {};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof(address.sun_path)) {
        return false;
    }
    std::memcpy(address.sun_path, path.data(), path.size());
    return true;
}

int MillisecondsLeft(TClock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
}

// Reads until a line break, the end, or `deadline`; at most `limit` bytes.
std::string ReadLine(int fd, TClock::time_point deadline, std::size_t limit) {
    std::string text;
    while (text.size() < limit && text.find('\n') == std::string::npos) {
        pollfd watched{fd, POLLIN, 0};
        const int ready = ::poll(&watched, 1, MillisecondsLeft(deadline));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            break;
        }
        std::array<char, 64> buffer{};
        const ssize_t got = ::read(fd, buffer.data(), std::min(buffer.size(), limit - text.size()));
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        text.append(buffer.data(), static_cast<std::size_t>(got));
    }
    return text;
}

bool WriteAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t sent = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent <= 0) {
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

} // namespace

std::string SessionDisplayName() {
    if (const char* wayland = std::getenv("WAYLAND_DISPLAY"); wayland != nullptr && *wayland) {
        return wayland;
    }
    if (const char* x11 = std::getenv("DISPLAY"); x11 != nullptr && *x11) {
        // ":0" and ":0.0" are one display; the screen is no other session.
        std::string display = x11;
        const auto colon = display.rfind(':');
        if (const auto dot = display.find('.', colon == std::string::npos ? 0 : colon);
            colon != std::string::npos && dot != std::string::npos) {
            display.erase(dot);
        }
        return display;
    }
    return {};
}

struct TSessionInstance::TState {
    bool Held = true;
    std::string SocketPath;
    TDescriptor Lock;
    TDescriptor Listener;
    TActivateRequest Activate;
};

TSessionInstance::TSessionInstance(std::string_view name, std::string_view session)
    : state_(std::make_unique<TState>()) {
    const std::string directory = PrivateDirectory(name);
    if (directory.empty()) {
        return; // nowhere private to keep a claim: run unclaimed
    }
    const std::string path = ClaimPath(directory, name, session);
    state_->SocketPath = path + ".socket";
    state_->Lock = TDescriptor(
        ::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!state_->Lock.Valid()) {
        return;
    }
    if (::flock(state_->Lock.Get(), LOCK_EX | LOCK_NB) != 0) {
        state_->Held = errno != EWOULDBLOCK;
        return;
    }
    sockaddr_un address{};
    if (!SocketAddress(state_->SocketPath, address)) {
        return;
    }
    ::unlink(state_->SocketPath.c_str()); // a crashed holder's leftover
    TDescriptor listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (listener.Valid() &&
        ::bind(listener.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0 &&
        ::listen(listener.Get(), 8) == 0) {
        state_->Listener = std::move(listener);
    }
}

TSessionInstance::~TSessionInstance() {
    // The socket file goes while the lock is still held, so that it never
    // removes the socket of a copy started after this one.
    if (state_->Listener.Valid()) {
        ::unlink(state_->SocketPath.c_str());
    }
}

bool TSessionInstance::Held() const noexcept {
    return state_->Held;
}

TActivation TSessionInstance::AskHolderToActivate(std::chrono::milliseconds timeout,
                                                  std::string_view activationToken) {
    const auto deadline = TClock::now() + timeout;
    sockaddr_un address{};
    if (state_->Held || !SocketAddress(state_->SocketPath, address)) {
        return TActivation::NoAnswer;
    }
    std::string request(ActivateRequest);
    if (const std::string token = ActivationToken(activationToken); !token.empty()) {
        request += ' ' + token;
    }
    request += '\n';
    while (true) {
        TDescriptor connection(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (!connection.Valid()) {
            return TActivation::NoAnswer;
        }
        if (::connect(connection.Get(), reinterpret_cast<const sockaddr*>(&address),
                      sizeof(address)) == 0) {
            if (!WriteAll(connection.Get(), request)) {
                return TActivation::NoAnswer;
            }
            const std::string answer = ReadLine(
                connection.Get(), deadline, std::max(ActivatedAnswer.size(), BehindAnswer.size()));
            return answer == ActivatedAnswer ? TActivation::Front
                   : answer == BehindAnswer  ? TActivation::Behind
                                             : TActivation::NoAnswer;
        }
        // Not listening yet (still starting), or a crashed holder's socket
        // that the new holder has not replaced yet.
        if (TClock::now() >= deadline) {
            return TActivation::NoAnswer;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void TSessionInstance::OnActivate(TActivateRequest activate) {
    state_->Activate = std::move(activate);
}

int TSessionInstance::RequestDescriptor() const noexcept {
    return state_->Listener.Get();
}

void TSessionInstance::ServeRequest() noexcept {
    if (!state_->Listener.Valid()) {
        return;
    }
    const TDescriptor connection(
        ::accept4(state_->Listener.Get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (!connection.Valid()) {
        return; // taken already, or the caller gave up
    }
    // The directory keeps other users out; the peer's user is checked all the
    // same, as the request moves a window of this user's session.
    ucred peer{};
    socklen_t size = sizeof(peer);
    if (::getsockopt(connection.Get(), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 ||
        peer.uid != ::getuid()) {
        return;
    }
    const auto deadline = TClock::now() + std::chrono::milliseconds(RequestWaitMilliseconds);
    const std::optional<std::string> token =
        RequestedToken(ReadLine(connection.Get(), deadline, RequestLimit));
    if (!token) {
        return;
    }
    bool front = true;
    if (state_->Activate) {
        GuardCallback([this, &token, &front] { front = state_->Activate(*token); });
    }
    WriteAll(connection.Get(), front ? ActivatedAnswer : BehindAnswer);
}

} // namespace quillet::platform
