// A home-automation server stand-in for the benchmarks: listens on 127.0.0.1 (port 0),
// accepts any number of clients, reads and discards everything they send, counting the bytes
// and the records (each NUL ends one), and answers each ping record "99||" with "99||" and
// a NUL at once.
//
// Ownership: the object owns its listening socket, its clients and one thread that serves
// them all with poll(); the destructor stops the thread and closes everything. The thread
// runs beside the benchmark, as a real server would: it never touches Qt or the driver.
//
// Also here: blocking POSIX client helpers used by the baselines.
#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>
#include <thread>

class LoopbackServer {
  public:
    LoopbackServer();
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    std::uint16_t Port() const { return port_; }
    // Bytes read from all clients so far.
    std::uint64_t BytesReceived() const { return received_.load(std::memory_order_relaxed); }
    // Records (NULs) read from all clients so far: logins, pings and telegrams.
    std::uint64_t RecordsReceived() const { return records_.load(std::memory_order_relaxed); }
    // Waits (spinning, handling no events, at most timeoutMs) until at least `records`
    // records have been read; false when they did not all come.
    bool WaitForRecords(std::uint64_t records, int timeoutMs = 10000) const;

  private:
    void Serve();

    int listener_ = -1;
    int wake_[2] = {-1, -1};  // a byte written here stops the thread
    std::uint16_t port_ = 0;
    std::atomic<std::uint64_t> received_{0};
    std::atomic<std::uint64_t> records_{0};
    std::thread thread_;
};

// Baseline client helpers on plain blocking sockets; each aborts the program on failure
// (a baseline that silently does less would make every ratio meaningless).
int ConnectLoopback(std::uint16_t port);
// Sends each write at once (TCP_NODELAY), as the plug-in's connection does.
void SetNoDelay(int fd);
void SendAll(int fd, std::string_view bytes);
// Reads exactly as many bytes as expected holds (at most 64) and checks them.
void ReceiveExactly(int fd, std::string_view expected);
void CloseSocket(int fd);
