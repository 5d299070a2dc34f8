#include "tests/support/LoopbackPeer.h"

#include <arpa/inet.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <vector>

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

int FindLoopbackSocketMatching(std::uint16_t localPort, std::uint16_t peerPort) {
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    const int highest = limit.rlim_cur < 65536 ? static_cast<int>(limit.rlim_cur) : 65536;
    for (int fd = 0; fd < highest; ++fd) {
        struct stat info {};
        if (::fstat(fd, &info) != 0 || !S_ISSOCK(info.st_mode))
            continue;
        std::uint16_t local = 0;
        std::uint16_t peer = 0;
        if (PortOf(fd, false, &local) && (localPort == 0 || local == localPort) &&
            PortOf(fd, true, &peer) && peer == peerPort)
            return fd;
    }
    return -1;
}

}  // namespace

int FindLoopbackSocket(std::uint16_t localPort, std::uint16_t peerPort) {
    return FindLoopbackSocketMatching(localPort, peerPort);
}

int FindLoopbackSocketTo(std::uint16_t peerPort) {
    return FindLoopbackSocketMatching(0, peerPort);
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

std::int64_t ReceiveQueueBytes(int fd) {
    int bytes = 0;
    return ::ioctl(fd, FIONREAD, &bytes) == 0 ? bytes : -1;
}

std::int64_t UnsentQueueBytes(int fd) {
    int bytes = 0;
    return ::ioctl(fd, SIOCOUTQNSD, &bytes) == 0 ? bytes : -1;
}

std::int64_t FillUntilNoRoom(int fd, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    const std::vector<char> zeros(64 * 1024, '\0');
    std::int64_t written = 0;
    bool settled = false;  // the last pass found everything sent acknowledged
    do {
        std::int64_t pass = 0;
        for (;;) {
            const ssize_t n = ::send(fd, zeros.data(), zeros.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n > 0) {
                pass += n;
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                break;
            return -1;
        }
        written += pass;
        // Full for now. It stays full once everything sent has been acknowledged (the last
        // acknowledgements can still make room, so one more pass must find none) and some
        // bytes wait that the peer's window does not let go.
        int queued = 0;
        int notSent = 0;
        if (::ioctl(fd, SIOCOUTQ, &queued) != 0 || ::ioctl(fd, SIOCOUTQNSD, &notSent) != 0)
            return -1;
        const bool acknowledged = notSent > 0 && queued == notSent;
        if (acknowledged && settled && pass == 0)
            return written;
        settled = acknowledged;
    } while (std::chrono::steady_clock::now() < deadline);
    return -1;
}
