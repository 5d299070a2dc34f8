#include "bench/LoopbackServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr std::string_view kPing{"99||", 4};
constexpr std::string_view kPingReply{"99||\0", 5};

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "loopback: %s: %s\n", what, std::strerror(errno));
    std::abort();
}

// One client: just enough of the current record to recognise a ping.
struct Client {
    int fd = -1;
    std::size_t recordLength = 0;  // bytes of the current record so far
    char head[4] = {};             // its first bytes
};

// Scans what a client sent for ping records; answers each one at once. Answers the number
// of records that ended in data.
std::uint64_t Scan(Client& client, const char* data, std::size_t size) {
    std::uint64_t records = 0;
    const char* p = data;
    const char* const end = data + size;
    while (p < end) {
        const auto* nul = static_cast<const char*>(std::memchr(p, '\0', end - p));
        const char* const stop = nul ? nul : end;
        for (const char* q = p; q < stop; ++q) {
            const std::size_t at = client.recordLength + static_cast<std::size_t>(q - p);
            if (at >= sizeof client.head)
                break;
            client.head[at] = *q;
        }
        client.recordLength += static_cast<std::size_t>(stop - p);
        if (!nul)
            return records;
        ++records;
        if (client.recordLength == kPing.size() &&
            std::string_view(client.head, kPing.size()) == kPing) {
            // A client that has gone already does not need the reply; its end is seen at
            // the next read.
            (void)::send(client.fd, kPingReply.data(), kPingReply.size(), MSG_NOSIGNAL);
        }
        client.recordLength = 0;
        p = nul + 1;
    }
    return records;
}

}  // namespace

LoopbackServer::LoopbackServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0)
        Fail("socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        Fail("bind");
    if (::listen(listener_, 64) != 0)
        Fail("listen");
    socklen_t length = sizeof address;
    if (::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        Fail("getsockname");
    port_ = ntohs(address.sin_port);
    if (::pipe2(wake_, O_CLOEXEC) != 0)
        Fail("pipe");
    thread_ = std::thread([this] { Serve(); });
}

LoopbackServer::~LoopbackServer() {
    const char stop = 1;
    if (::write(wake_[1], &stop, 1) != 1)
        Fail("wake");
    thread_.join();
    ::close(wake_[0]);
    ::close(wake_[1]);
    ::close(listener_);
}

void LoopbackServer::Serve() {
    std::vector<Client> clients;
    std::vector<pollfd> polled;
    std::vector<char> buffer(256 * 1024);
    for (;;) {
        polled.clear();
        polled.push_back({wake_[0], POLLIN, 0});
        polled.push_back({listener_, POLLIN, 0});
        for (const Client& c : clients)
            polled.push_back({c.fd, POLLIN, 0});
        if (::poll(polled.data(), polled.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            Fail("poll");
        }
        if (polled[0].revents)
            break;
        // Clients first: their entries follow the two fixed ones, in the same order.
        std::vector<Client> kept;
        for (std::size_t i = 0; i < clients.size(); ++i) {
            Client& c = clients[i];
            if (!polled[i + 2].revents) {
                kept.push_back(c);
                continue;
            }
            const ssize_t n = ::recv(c.fd, buffer.data(), buffer.size(), 0);
            if (n > 0) {
                const std::uint64_t records = Scan(c, buffer.data(), static_cast<std::size_t>(n));
                // Records first: a reader that sees the bytes sees their records too.
                records_.fetch_add(records, std::memory_order_relaxed);
                received_.fetch_add(static_cast<std::uint64_t>(n), std::memory_order_relaxed);
                kept.push_back(c);
            } else if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
                kept.push_back(c);
            } else {
                ::close(c.fd);  // closed or reset by the client
            }
        }
        clients.swap(kept);
        if (polled[1].revents & POLLIN) {
            const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0)
                clients.push_back(Client{fd});
        }
    }
    for (const Client& c : clients)
        ::close(c.fd);
}

bool LoopbackServer::WaitForRecords(std::uint64_t records, int timeoutMs) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (RecordsReceived() < records) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::yield();
    }
    return true;
}

int ConnectLoopback(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        Fail("socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        Fail("connect");
    return fd;
}

void SetNoDelay(int fd) {
    const int on = 1;
    if (::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0)
        Fail("TCP_NODELAY");
}

void SendAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            Fail("send");
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

void ReceiveExactly(int fd, std::string_view expected) {
    char buffer[64];
    std::size_t got = 0;
    while (got < expected.size()) {
        const ssize_t n =
            ::recv(fd, buffer + got, std::min(sizeof buffer, expected.size()) - got, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0) {
            std::fprintf(stderr, "loopback: the server closed the connection\n");
            std::abort();
        }
        if (n < 0)
            Fail("recv");
        got += static_cast<std::size_t>(n);
    }
    if (std::string_view(buffer, got) != expected.substr(0, got)) {
        std::fprintf(stderr, "loopback: unexpected reply\n");
        std::abort();
    }
}

void CloseSocket(int fd) {
    ::close(fd);
}
