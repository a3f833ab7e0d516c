#pragma once
// An X display name that certainly has no server behind it, for the tests of
// what happens without one. A fixed name such as ":9876" is only probably
// free: it belongs to whoever runs a server there. This one names a TCP
// display on the loopback whose port the test itself holds, bound but never
// listening, so every connection to it is refused.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace quillet::testing {

class TAbsentDisplay {
public:
    TAbsentDisplay() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        // X's TCP displays are port 6000 + display number; the port the system
        // gives is far above 6000.
        if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            name_ = "127.0.0.1:" + std::to_string(ntohs(address.sin_port) - 6000);
        }
    }
    ~TAbsentDisplay() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    TAbsentDisplay(const TAbsentDisplay&) = delete;
    TAbsentDisplay& operator=(const TAbsentDisplay&) = delete;

    // Empty when no port could be held (then the test has nothing to use).
    [[nodiscard]] const std::string& Name() const noexcept { return name_; }

private:
    int fd_ = -1;
    std::string name_;
};

} // namespace quillet::testing
