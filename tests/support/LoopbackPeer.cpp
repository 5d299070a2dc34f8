#include "tests/support/LoopbackPeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <chrono>

namespace {

bool PortOf(int fd, bool peer, std::uint16_t* port) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    const int rc = peer ? ::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length)
                        : ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    if (rc != 0 || address.sin_family != AF_INET ||
        address.sin_addr.s_addr != htonl(INADDR_LOOPBACK))
        return false;
    *port = ntohs(address.sin_port);
    return true;
}

}  // namespace

int FindLoopbackSocket(std::uint16_t localPort, std::uint16_t peerPort) {
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    const int highest = limit.rlim_cur < 65536 ? static_cast<int>(limit.rlim_cur) : 65536;
    for (int fd = 0; fd < highest; ++fd) {
        struct stat info {};
        if (::fstat(fd, &info) != 0 || !S_ISSOCK(info.st_mode))
            continue;
        std::uint16_t local = 0;
        std::uint16_t peer = 0;
        if (PortOf(fd, false, &local) && local == localPort && PortOf(fd, true, &peer) &&
            peer == peerPort)
            return fd;
    }
    return -1;
}

bool SpinUntilPeerGone(int fd, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    do {
        pollfd polled{fd, POLLRDHUP, 0};
        if (::poll(&polled, 1, 0) > 0 &&
            (polled.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)))
            return true;
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}
