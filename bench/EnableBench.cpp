// Enable against a loopback server that answers the ping at once, beside a raw blocking
// connect, send of the same login and ping, and receive of the reply. Each iteration
// starts from a closed connection: the driver is disabled first (Disable closes the socket),
// the baseline closes its socket at the end.
#include <string_view>

#include <benchmark/benchmark.h>

#include "bench/BenchSupport.h"
#include "bench/ComparisonTable.h"
#include "bench/LoopbackServer.h"

namespace {

constexpr std::string_view kLogin{"secret\0", 7};  // the driver's Password and its NUL
constexpr std::string_view kPing{"99||\0", 5};
constexpr std::string_view kPingReply{"99||\0", 5};

// Each Enable (and each baseline round) sends two records: the login and the ping.
constexpr std::uint64_t kRecordsPerEnable = 2;

void Enable_Loopback(benchmark::State& state) {
    LoopbackServer server;
    auto driver = MakeBenchDriver({{2563, typeDimmer, 12}}, server.Port());
    for (auto _ : state) {
        driver->Disable();
        if (!driver->Enable()) {
            state.SkipWithError("Enable failed against the loopback server");
            break;
        }
    }
    driver->Disable();
    if (!state.error_occurred())
        CheckRecordsReceived(state, server, 0, state.iterations() * kRecordsPerEnable);
}

void Enable_BaselineRaw(benchmark::State& state) {
    LoopbackServer server;
    for (auto _ : state) {
        const int fd = ConnectLoopback(server.Port());
        SendAll(fd, kLogin);
        SendAll(fd, kPing);
        ReceiveExactly(fd, kPingReply);
        CloseSocket(fd);
    }
    if (!server.WaitForRecords(state.iterations() * kRecordsPerEnable))
        state.SkipWithError("the server did not receive every login and ping");
}

BENCHMARK(Guarded<Enable_BaselineRaw>)
    ->Name("Enable/Baseline/RawConnectPing")
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(Guarded<Enable_Loopback>)
    ->Name("Enable/Loopback")
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

const int kRows[] = {
    AddComparison({"Disable + Enable (connect, login, ping answered at once)", "Enable/Loopback",
                   "Enable/Baseline/RawConnectPing", Comparison::Kind::TimeWithin, 3.0,
                   "≤ 3× (and far under the 1 s waits)", 1, ""}),
};

}  // namespace
