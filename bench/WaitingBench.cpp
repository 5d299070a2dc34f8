// Levels waiting under the rate limit (MaxTelegramsPerSecond 1), 1,024 of them, when the table
// is replaced (a second Init, the dialog's OK) and when they are thrown away (Term): the work
// must follow what waits, not the table. Tables of 1,024 devices and of 32,768 (the cap), the
// first 1,024 bound to channels 1..1,024 and waiting, the rest on no channel used here.
// - Discard: throwing the 1,024 away, beside the same at 1,024 devices.
// - TableReplaced: finding each waiting level's device in a new table of the cap, beside
//   copying that table (what the replacement itself costs the host).
// Each row fails unless its subject did the work: 1,024 waiting before, none (Discard) or
// 1,024 for the new table's devices (TableReplaced) after.
#include <chrono>
#include <stdexcept>

#include <benchmark/benchmark.h>

#include "bench/BenchSupport.h"
#include "bench/ComparisonTable.h"
#include "link/ChannelOutput.h"
#include "link/ServerLink.h"
#include "link/UnsentTelegrams.h"
#include "link/frmMain.h"

namespace {

constexpr std::int32_t kWaiting = 1'024;
constexpr std::int64_t kLargest = DeviceTable::kMaxUpperBound;

DeviceTable Table(std::int64_t n) {
    DeviceTable table(static_cast<std::int32_t>(n));
    for (std::int32_t k = 1; k <= n; ++k) {
        VarnellDevice& device = table.Edit(k);
        device.Name = QStringLiteral("Device %1").arg(k);
        device.GroupAddress = k;
        device.Type = k % 2 != 0 ? typeDimmer : typeSwitch;
        device.DMXChannel = k <= kWaiting ? k : 0;
        device.LastSendVal = -1;
    }
    return table;
}

// A clock that stands still: the window the first telegram took never frees a place.
class StoppedClock final : public MonotonicClock {
  public:
    time_point Now() const override { return time_point{std::chrono::hours(1)}; }
};

// A link to a loopback server, a table of n devices and its output at one telegram a second,
// the window taken by one telegram that left, so that every level after it waits.
struct Waiting {
    explicit Waiting(std::int64_t n) : devices(Table(n)) {
        if (!link.Connect(QStringLiteral("127.0.0.1"), server.Port()))
            throw std::runtime_error("no connection to the loopback server");
        output.SetRate(1);
        output.Send(kWaiting, 255);  // leaves, and fills the window
    }
    ~Waiting() {
        output.Discard();
        link.Close();
    }
    // Every device on channels 1..1,024 gets the level (each a value other than its last):
    // all 1,024 wait.
    bool MakeWait(std::int32_t level) {
        for (std::int32_t channel = 1; channel <= kWaiting; ++channel)
            output.Send(channel, level);
        return output.Waiting() == static_cast<std::size_t>(kWaiting);
    }

    LoopbackServer server;
    frmMain relay;
    ServerLink link{relay};
    DeviceTable devices;
    StoppedClock clock;
    ChannelOutput output{devices, link, clock};
};

void Waiting_Discard(benchmark::State& state) {
    Waiting w(state.range(0));
    std::int32_t level = 255;  // the first round's 0 differs from the level that left
    for (auto _ : state) {
        state.PauseTiming();
        level = level == 255 ? 0 : 255;
        const bool waiting = w.MakeWait(level);
        state.ResumeTiming();
        w.output.Discard();
        state.PauseTiming();
        if (!waiting || w.output.Waiting() != 0 ||
            w.devices[1].LastSendVal != kLastSendValUnknown) {
            state.SkipWithError("the waiting levels were not thrown away");
            break;
        }
        state.ResumeTiming();
    }
    state.counters["waiting"] = kWaiting;
}

void Waiting_TableReplaced(benchmark::State& state) {
    Waiting w(kLargest);
    std::int32_t level = 255;
    for (auto _ : state) {
        state.PauseTiming();
        w.output.Discard();
        level = level == 255 ? 0 : 255;
        const bool waiting = w.MakeWait(level);
        DeviceTable replacement = w.devices;
        replacement.SetLastSendVal(1, -1);
        w.devices = std::move(replacement);
        state.ResumeTiming();
        w.output.TableReplaced();
        state.PauseTiming();
        if (!waiting || w.output.Waiting() != static_cast<std::size_t>(kWaiting) ||
            w.devices[1].LastSendVal != (level == 255 ? 100 : 0)) {
            state.SkipWithError("the waiting levels were not kept for the new table's devices");
            break;
        }
        state.ResumeTiming();
    }
    state.counters["waiting"] = kWaiting;
}

// What a replacement costs anyway: a copy of the table.
void Waiting_BaselineCopyTable(benchmark::State& state) {
    const DeviceTable table = Table(kLargest);
    for (auto _ : state) {
        DeviceTable copy = table;
        benchmark::DoNotOptimize(copy);
        if (copy.UpperBound() != kLargest) {
            state.SkipWithError("the copy is not the table");
            break;
        }
    }
}

BENCHMARK(Guarded<Waiting_Discard>)
    ->Name("Waiting/Discard")
    ->Arg(kWaiting)
    ->Arg(kLargest)
    ->Iterations(200);
BENCHMARK(Guarded<Waiting_TableReplaced>)->Name("Waiting/TableReplaced")->Iterations(50);
BENCHMARK(Guarded<Waiting_BaselineCopyTable>)->Name("Waiting/Baseline/CopyTable");

const int kRows[] = {
    AddComparison({"Term's discard of 1,024 waiting levels, 32,768 devices beside 1,024",
                   "Waiting/Discard/32768", "Waiting/Discard/1024", Comparison::Kind::TimeWithin,
                   2.0, "≤ 2× (follows what waits)", 1, ""}),
    AddComparison({"1,024 waiting levels kept for a new table of 32,768 devices, beside copying "
                   "the table",
                   "Waiting/TableReplaced", "Waiting/Baseline/CopyTable",
                   Comparison::Kind::TimeWithin, 1.0, "≤ 1×", 1, ""}),
};

}  // namespace
