// SetChannel: calls that send nothing, over tables of 10, 1,000 and 32,768 devices (the
// table's cap), beside a plain scan comparing every device's channel with the argument; and
// calls that send a telegram each to a loopback server that drains the connection, beside
// raw send() calls of the same bytes on a plain blocking socket with TCP_NODELAY, like the
// plug-in's own. The sending rows fail unless the server received every telegram.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <string_view>

#include <benchmark/benchmark.h>

#include "bench/BenchSupport.h"
#include "bench/ComparisonTable.h"
#include "bench/LoopbackServer.h"
#include "model/PluginError.h"

namespace {

constexpr std::int32_t kChannels = 512;        // devices spread over channels 1..512
constexpr std::int32_t kUnboundChannel = 700;  // no device is bound to it
constexpr std::int32_t kBoundChannel = 1;
constexpr std::int32_t kLevel = 255;                            // dimmers 100, switches 1
constexpr std::int64_t kLargest = DeviceTable::kMaxUpperBound;  // 32,768: the cap
constexpr std::int64_t kSizes[] = {10, 1'000, kLargest};

// n devices, dimmers and switches alternating, device i on channel 1 + (i - 1) % 512, each
// with the value kLevel maps to as its LastSendVal: a repeat of kLevel sends nothing.
std::vector<BenchDevice> Devices(std::int64_t n) {
    std::vector<BenchDevice> devices;
    devices.reserve(static_cast<std::size_t>(n));
    for (std::int32_t i = 1; i <= n; ++i) {
        const bool dimmer = i % 2 != 0;
        devices.push_back(
            {i, dimmer ? typeDimmer : typeSwitch, 1 + (i - 1) % kChannels, dimmer ? 100 : 1});
    }
    return devices;
}

// An enabled driver whose calls send nothing: the channel has no device, or every device on
// it already has the level's value as its LastSendVal. The row fails should anything reach
// the server meanwhile: a ping after the timed loop proves the server has read all it was sent.
void RunIdle(benchmark::State& state, std::int32_t channel) {
    LoopbackServer server;
    auto driver = MakeBenchDriver(Devices(state.range(0)), server.Port());
    if (!driver->Enable()) {
        state.SkipWithError("Enable failed against the loopback server");
        return;
    }
    driver->SetChannel(kBoundChannel, kLevel);  // builds the lookup once, as any first call
    bool answered = true;
    for (auto _ : state) {
        benchmark::DoNotOptimize(channel);
        answered &= driver->SetChannel(channel, kLevel);
    }
    if (!answered) {
        state.SkipWithError("SetChannel answered False");
    } else if (!driver->Enable()) {  // the second login and ping
        state.SkipWithError("Enable failed against the loopback server");
    } else {
        CheckRecordsReceived(state, server, 0, 4);  // two logins, two pings, no telegram
    }
    driver->Disable();
}

void SetChannel_Unbound(benchmark::State& state) {
    RunIdle(state, kUnboundChannel);
}

void SetChannel_Unchanged(benchmark::State& state) {
    RunIdle(state, kBoundChannel);
}

// The plain scan: every device's channel compared with the argument.
void SetChannel_BaselineScan(benchmark::State& state) {
    std::vector<VarnellDevice> devices;
    for (const BenchDevice& d : Devices(state.range(0)))
        devices.push_back({QString(), d.groupAddress, d.type, d.channel, d.lastSendVal});
    std::int32_t channel = kUnboundChannel;
    for (auto _ : state) {
        benchmark::DoNotOptimize(channel);
        int bound = 0;
        for (const VarnellDevice& d : devices) {
            if (d.DMXChannel == channel)
                ++bound;
        }
        benchmark::DoNotOptimize(bound);
    }
}

// The two telegrams that alternating levels 0 and 255 give the dimmer at 1/2/3.
constexpr std::string_view kTelegrams[2] = {{"1|2563|0\0", 9}, {"1|2563|100\0", 11}};

void SetChannel_Send(benchmark::State& state) {
    LoopbackServer server;
    auto driver = MakeBenchDriver({{2563, typeDimmer, 12}}, server.Port());
    if (!driver->Enable()) {
        state.SkipWithError("Enable failed against the loopback server");
        return;
    }
    if (!WaitForRecordsProcessingEvents(server, 2)) {  // the login and the ping
        state.SkipWithError("the server did not receive the login and the ping");
        return;
    }
    const std::uint64_t before = server.RecordsReceived();
    const std::uint64_t bytesBefore = server.BytesReceived();
    std::uint64_t sent = 0;
    std::int64_t i = 0;
    try {
        for (auto _ : state) {
            const std::int32_t level = (i & 1) ? kLevel : 0;
            driver->SetChannel(12, level);
            sent += kTelegrams[i & 1].size();
            ++i;
        }
    } catch (const PluginError& e) {
        state.SkipWithError(("SetChannel failed: " + e.description.toStdString()).c_str());
        driver->Disable();
        return;
    }
    // Bytes the server had not yet read when the timed loop ended: left in the driver's
    // or the system's buffers. Then let everything through before the connection closes:
    // one telegram per call, each level differing from the one before.
    const std::uint64_t late = bytesBefore + sent - server.BytesReceived();
    const bool complete =
        CheckRecordsReceived(state, server, before, static_cast<std::uint64_t>(i));
    driver->Disable();
    if (!complete)
        return;
    state.counters["unread_at_end_bytes"] = static_cast<double>(late);
    state.SetItemsProcessed(state.iterations());
}

void SetChannel_BaselineRawSend(benchmark::State& state) {
    LoopbackServer server;
    const int fd = ConnectLoopback(server.Port());
    SetNoDelay(fd);  // like the plug-in's connection: each telegram leaves at once
    std::int64_t i = 0;
    for (auto _ : state) {
        SendAll(fd, kTelegrams[i & 1]);
        ++i;
    }
    const bool complete = server.WaitForRecords(static_cast<std::uint64_t>(i));
    CloseSocket(fd);
    if (!complete) {
        state.SkipWithError("the server did not receive every telegram");
        return;
    }
    state.SetItemsProcessed(state.iterations());
}

void Sizes(benchmark::internal::Benchmark* b) {
    for (const std::int64_t n : kSizes)
        b->Arg(n);
}

BENCHMARK(Guarded<SetChannel_BaselineScan>)->Name("SetChannel/Baseline/Scan")->Apply(Sizes);
BENCHMARK(Guarded<SetChannel_Unbound>)->Name("SetChannel/Idle/Unbound")->Apply(Sizes);
BENCHMARK(Guarded<SetChannel_Unchanged>)->Name("SetChannel/Idle/Unchanged")->Apply(Sizes);
BENCHMARK(Guarded<SetChannel_BaselineRawSend>)->Name("SetChannel/Baseline/RawSend")->UseRealTime();
BENCHMARK(Guarded<SetChannel_Send>)->Name("SetChannel/Send")->UseRealTime();

int AddIdleRows() {
    for (const std::int64_t n : kSizes) {
        const std::string size = std::to_string(n);
        const std::string baseline = "SetChannel/Baseline/Scan/" + size;
        // At the largest size a lookup must beat the scan by far: at least tenfold.
        const bool large = n == kLargest;
        const double limit = large ? 0.1 : 1.0;
        const std::string goal = large ? "≤ 0.1× (far faster)" : "≤ 1×";
        AddComparison({"SetChannel, channel bound to no device, " + size + " devices",
                       "SetChannel/Idle/Unbound/" + size, baseline, Comparison::Kind::TimeWithin,
                       limit, goal, 1, ""});
        AddComparison({"SetChannel, level equal to LastSendVal, " + size + " devices",
                       "SetChannel/Idle/Unchanged/" + size, baseline, Comparison::Kind::TimeWithin,
                       limit, goal, 1, ""});
    }
    return 0;
}

const int kRows[] = {
    AddIdleRows(),
    AddComparison({"SetChannel sending one telegram per call to a draining loopback server",
                   "SetChannel/Send", "SetChannel/Baseline/RawSend", Comparison::Kind::RateAtLeast,
                   1.0, "≥ 1× the telegrams/s", 1, ""}),
};

}  // namespace
