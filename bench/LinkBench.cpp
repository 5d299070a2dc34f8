// The link under a burst and under a flood, each beside a plain socket doing the same in the
// same run.
//
// Burst: one SetChannel on a channel bound to 8 dimmers sends 8 telegrams; timed from the
// call to the moment the loopback server has read the last byte. Baseline: a plain socket
// with TCP_NODELAY sending the same 8 records with 8 sends, timed the same way. Without the
// low-delay option the system holds back the later telegrams of a burst.
//
// Flood: the server sends 64 MiB without a NUL, then a ping reply; the relay fetches and
// frames it all on the GUI thread's event loop. Measured: how far the process's peak
// resident memory (VmHWM, reset before each run) rose above its resident size at the start.
// Baseline: a plain blocking socket reading the same bytes in 64 KiB slices.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <QCoreApplication>
#include <QElapsedTimer>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/BenchSupport.h"
#include "bench/ComparisonTable.h"
#include "bench/LoopbackServer.h"
#include "link/frmMain.h"
#include "model/PluginError.h"

namespace {

// ---- Burst ----

constexpr int kBurst = 8;
constexpr std::int32_t kFirstAddress = 2563;

// The records a level gives the 8 dimmers: "1|GA|100" or "1|GA|0", each with its NUL.
std::string BurstRecords(bool full) {
    std::string bytes;
    for (int i = 0; i < kBurst; ++i) {
        bytes += "1|" + std::to_string(kFirstAddress + i) + (full ? "|100" : "|0");
        bytes += '\0';
    }
    return bytes;
}

// Spins (handling no events) until the server has read `target` bytes and, with them,
// `records` records; false after 5 s (the subject did not send what it should).
bool WaitForBurst(const LoopbackServer& server, std::uint64_t target, std::uint64_t records) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (server.BytesReceived() < target) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::yield();
    }
    return server.RecordsReceived() >= records;
}

void Burst_SetChannel(benchmark::State& state) {
    LoopbackServer server;
    std::vector<BenchDevice> devices;
    for (int i = 0; i < kBurst; ++i)
        devices.push_back({kFirstAddress + i, typeDimmer, 12});
    auto driver = MakeBenchDriver(devices, server.Port());
    if (!driver->Enable()) {
        state.SkipWithError("Enable failed against the loopback server");
        return;
    }
    const std::size_t sizes[2] = {BurstRecords(false).size(), BurstRecords(true).size()};
    if (!WaitForBurst(server, 12, 2)) {  // login and ping
        state.SkipWithError("the server did not receive the login and the ping");
        driver->Disable();
        return;
    }
    std::uint64_t target = server.BytesReceived();
    std::uint64_t records = server.RecordsReceived();
    std::int64_t i = 0;
    try {
        for (auto _ : state) {
            const bool full = (i++ & 1) == 0;
            target += sizes[full];
            records += kBurst;
            driver->SetChannel(12, full ? 255 : 0);
            if (!WaitForBurst(server, target, records)) {
                state.SkipWithError("the server did not receive the burst's 8 telegrams");
                break;
            }
        }
    } catch (const PluginError& e) {
        state.SkipWithError(("SetChannel failed: " + e.description.toStdString()).c_str());
    }
    driver->Disable();
    state.counters["records_received"] = static_cast<double>(server.RecordsReceived());
    state.SetItemsProcessed(state.iterations() * kBurst);
}

void Burst_BaselineRaw(benchmark::State& state) {
    LoopbackServer server;
    const int fd = ConnectLoopback(server.Port());
    SetNoDelay(fd);
    std::vector<std::string> records[2];
    for (const bool full : {false, true}) {
        const std::string all = BurstRecords(full);
        std::size_t start = 0;
        for (std::size_t nul; (nul = all.find('\0', start)) != std::string::npos; start = nul + 1)
            records[full].push_back(all.substr(start, nul + 1 - start));
    }
    std::uint64_t target = 0;
    std::uint64_t received = 0;
    std::int64_t i = 0;
    for (auto _ : state) {
        const bool full = (i++ & 1) == 0;
        for (const std::string& r : records[full]) {
            SendAll(fd, r);
            target += r.size();
        }
        received += kBurst;
        if (!WaitForBurst(server, target, received)) {
            state.SkipWithError("the server did not receive the burst's 8 records");
            break;
        }
    }
    CloseSocket(fd);
    state.SetItemsProcessed(state.iterations() * kBurst);
}

// ---- Flood ----

constexpr std::size_t kFloodBytes = 64u << 20;
// The NUL that ends the oversized record, then a ping reply that shows the flood has passed.
constexpr std::string_view kFloodEnd{
    "\0"
    "99||\0",
    6};

// Resident and peak resident size of this process, in bytes.
std::int64_t StatusBytes(const char* key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(key) + ":";
    while (std::getline(status, line)) {
        if (line.rfind(prefix, 0) == 0)
            return std::stoll(line.substr(prefix.size())) * 1024;
    }
    return -1;
}

// Makes VmHWM start again from the resident size now.
bool ResetPeak() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return static_cast<bool>(clear);
}

// Accepts one client on 127.0.0.1, waits for one byte from it, then sends the flood (from a
// buffer made before), its NUL and a ping reply, and keeps the connection until destroyed.
class FloodServer {
  public:
    FloodServer() : chunk_(1 << 20, 'x') {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 1) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            std::perror("flood server");
            std::abort();
        }
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }
    ~FloodServer() {
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        if (client_ >= 0)
            ::close(client_);
        ::close(listener_);
    }
    std::uint16_t Port() const { return port_; }

  private:
    void Serve() {
        client_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client_ < 0)
            return;
        char go = 0;
        if (::recv(client_, &go, 1, 0) != 1)
            return;
        for (std::size_t sent = 0; sent < kFloodBytes; sent += chunk_.size())
            SendAll(client_, chunk_);
        SendAll(client_, kFloodEnd);
    }

    std::string chunk_;
    int listener_ = -1;
    int client_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
};

void Flood_Driver(benchmark::State& state) {
    auto driver = MakeBenchDriver({{2563, typeDimmer, 12}});
    TcpClientSocket& socket = frmMain::Instance().wskArtSend;
    std::int64_t growth = 0;
    for (auto _ : state) {
        state.PauseTiming();
        FloodServer server;
        socket.Close();
        socket.SetRemoteHost(QStringLiteral("127.0.0.1"));
        socket.SetRemotePort(server.Port());
        socket.Connect();
        QElapsedTimer waited;
        waited.start();
        while (socket.State() != TcpClientSocket::sckConnected && waited.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        if (socket.State() != TcpClientSocket::sckConnected || !ResetPeak()) {
            state.SkipWithError("no connection to the flood server, or no peak reset");
            return;
        }
        driver->Link().ForgetPingReply();
        const std::int64_t before = StatusBytes("VmRSS");
        state.ResumeTiming();
        socket.SendBytes(std::string_view("\0", 1));  // go
        waited.restart();
        while (!driver->Link().PingAnswered() && waited.elapsed() < 120000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        state.PauseTiming();
        growth = std::max(growth, StatusBytes("VmHWM") - before);
        socket.Close();
        if (!driver->Link().PingAnswered()) {
            state.SkipWithError("the flood's closing ping reply never arrived");
            return;
        }
        state.ResumeTiming();
    }
    state.counters["peak_growth_bytes"] = static_cast<double>(growth);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kFloodBytes));
}

void Flood_BaselineRaw(benchmark::State& state) {
    std::vector<char> slice(64 * 1024);
    std::int64_t growth = 0;
    for (auto _ : state) {
        state.PauseTiming();
        FloodServer server;
        const int fd = ConnectLoopback(server.Port());
        if (!ResetPeak()) {
            state.SkipWithError("no peak reset");
            return;
        }
        const std::int64_t before = StatusBytes("VmRSS");
        state.ResumeTiming();
        SendAll(fd, std::string_view("\0", 1));
        std::size_t got = 0;
        while (got < kFloodBytes + kFloodEnd.size()) {
            const ssize_t n = ::recv(fd, slice.data(), slice.size(), 0);
            if (n <= 0)
                break;
            got += static_cast<std::size_t>(n);
        }
        state.PauseTiming();
        growth = std::max(growth, StatusBytes("VmHWM") - before);
        CloseSocket(fd);
        state.ResumeTiming();
    }
    state.counters["peak_growth_bytes"] = static_cast<double>(growth);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kFloodBytes));
}

BENCHMARK(Guarded<Burst_BaselineRaw>)->Name("Burst/Baseline/RawNoDelay")->UseRealTime();
BENCHMARK(Guarded<Burst_SetChannel>)->Name("Burst/SetChannel8")->UseRealTime();
BENCHMARK(Guarded<Flood_BaselineRaw>)
    ->Name("Flood/Baseline/RawSlices")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(Guarded<Flood_Driver>)
    ->Name("Flood/Relay64MiB")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

const int kRows[] = {
    AddComparison({"Burst: one SetChannel sending 8 telegrams, call to last byte read by the "
                   "server",
                   "Burst/SetChannel8", "Burst/Baseline/RawNoDelay", Comparison::Kind::TimeWithin,
                   1.5, "≤ 1.5×", 1, ""}),
    AddComparison({"Peak resident memory while a 64 MiB flood without NUL arrives",
                   "Flood/Relay64MiB", "Flood/Baseline/RawSlices", Comparison::Kind::GrowthAtMost,
                   16.0 * 1024 * 1024, "growth ≤ 16 MiB", 1, ""}),
};

}  // namespace
