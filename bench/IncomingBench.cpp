// Incoming value reports: ProcessIncoming on one large arrival of "1|GA|VALUE" records,
// beside a minimal loop that frames the same bytes at each NUL and reads the two numbers
// with std::from_chars; and the heap held while a 10 MB arrival is handled.
//
// The driver's figure starts from the arrival as text (what the relay hands over after
// decoding); the baseline starts from the bytes. Every iteration is one whole arrival of
// complete records, so the receive buffer is empty again after each.
#include <QString>
#include <charconv>
#include <cstring>
#include <string>

#include <benchmark/benchmark.h>

#include "bench/BenchSupport.h"
#include "bench/ComparisonTable.h"
#include "bench/HeapCounter.h"

namespace {

constexpr int kRecords = 4000;
constexpr std::int32_t kMatchingAddress = 2563;  // 1/2/3
constexpr std::size_t kLargeArrivalBytes = 10 * 1000 * 1000;

// "1|GA|VALUE" records, each with its NUL. addressOf(i) gives record i's group address.
template <class AddressOf>
std::string Records(std::size_t minBytes, int minRecords, AddressOf addressOf) {
    std::string bytes;
    bytes.reserve(minBytes + 32);
    for (int i = 0; i < minRecords || bytes.size() < minBytes; ++i) {
        bytes += "1|";
        bytes += std::to_string(addressOf(i));
        bytes += '|';
        bytes += std::to_string(i % 101);
        bytes += '\0';
    }
    return bytes;
}

std::int32_t NonMatchingAddress(int i) {
    return 20000 + i % 1000;
}
std::int32_t MatchingAddress(int) {
    return kMatchingAddress;
}

// 100 devices, dimmers and switches alternating, group addresses 1..100 (no record has
// one), channels 1..100; with match, device 50 becomes the dimmer with the reports' address.
std::vector<BenchDevice> HundredDevices(bool match) {
    std::vector<BenchDevice> devices;
    for (std::int32_t i = 1; i <= 100; ++i)
        devices.push_back({i, i % 2 ? typeDimmer : typeSwitch, i});
    if (match)
        devices[49] = {kMatchingAddress, typeDimmer, 50};
    return devices;
}

void Incoming_Baseline(benchmark::State& state) {
    const std::string bytes = Records(0, kRecords, NonMatchingAddress);
    for (auto _ : state) {
        const char* p = bytes.data();
        const char* const end = p + bytes.size();
        std::int64_t sum = 0;
        int records = 0;
        while (p < end) {
            const auto* nul = static_cast<const char*>(std::memchr(p, '\0', end - p));
            if (!nul)
                break;
            const auto* bar = static_cast<const char*>(std::memchr(p, '|', nul - p));
            std::int32_t address = 0;
            std::int32_t value = 0;
            const auto [afterAddress, e1] = std::from_chars(bar + 1, nul, address);
            std::from_chars(afterAddress + 1, nul, value);
            sum += address + value;
            ++records;
            p = nul + 1;
        }
        benchmark::DoNotOptimize(sum);
        benchmark::DoNotOptimize(records);
    }
    state.counters["records"] = kRecords;
}

void RunIncoming(benchmark::State& state, bool match) {
    const std::string bytes = Records(0, kRecords, match ? MatchingAddress : NonMatchingAddress);
    const QString text = QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
    auto helper = rt::MakeObject<DoNothingHelper>();
    auto driver =
        MakeBenchDriver(HundredDevices(match), 0, rt::ComPtr<rt::IDispatch>(helper.Get()));
    for (auto _ : state) {
        driver->ProcessIncoming(text);
    }
    state.counters["helper_calls_per_arrival"] =
        static_cast<double>(helper->calls) / static_cast<double>(state.iterations());
    if (driver->Link().Buffer().PendingChars() != 0)
        state.SkipWithError("records left in the receive buffer");
}

void Incoming_NoMatch(benchmark::State& state) {
    RunIncoming(state, false);
}

void Incoming_MatchingDimmer(benchmark::State& state) {
    RunIncoming(state, true);
    if (state.counters["helper_calls_per_arrival"] != kRecords)
        state.SkipWithError("not every report reached the helper");
}

// One 10 MB arrival of reports for the matching dimmer; the heap is followed from just
// before ProcessIncoming to its return. The arrival's text exists before and is not counted
// in the rise; the table adds it.
void Incoming_Memory10MB(benchmark::State& state) {
    const std::string bytes = Records(kLargeArrivalBytes, 0, MatchingAddress);
    const QString text = QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
    auto helper = rt::MakeObject<DoNothingHelper>();
    std::int64_t peak = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto driver =
            MakeBenchDriver(HundredDevices(true), 0, rt::ComPtr<rt::IDispatch>(helper.Get()));
        state.ResumeTiming();
        heap::StartPeak();
        driver->ProcessIncoming(text);
        peak = std::max(peak, heap::StopPeak());
    }
    state.counters["wire_bytes"] = static_cast<double>(bytes.size());
    state.counters["text_bytes"] = static_cast<double>(text.size()) * sizeof(QChar);
    state.counters["peak_extra_bytes"] = static_cast<double>(peak);
}

BENCHMARK(Guarded<Incoming_Baseline>)
    ->Name("Incoming/Baseline/FromChars")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(Guarded<Incoming_NoMatch>)->Name("Incoming/NoMatch")->Unit(benchmark::kMicrosecond);
BENCHMARK(Guarded<Incoming_MatchingDimmer>)
    ->Name("Incoming/MatchingDimmer")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(Guarded<Incoming_Memory10MB>)
    ->Name("Incoming/Memory10MB")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

const int kRows[] = {
    AddComparison({"ProcessIncoming, 4,000 reports in one arrival, 100 devices, none matching",
                   "Incoming/NoMatch", "Incoming/Baseline/FromChars", Comparison::Kind::TimeWithin,
                   3.0, "≤ 3×", kRecords, "record"}),
    AddComparison(
        {"ProcessIncoming, 4,000 reports, each for 1 matching dimmer (helper called by name)",
         "Incoming/MatchingDimmer", "Incoming/Baseline/FromChars", Comparison::Kind::TimeWithin,
         6.0, "≤ 6×", kRecords, "record"}),
    AddComparison({"Heap held while ProcessIncoming handles one 10 MB arrival",
                   "Incoming/Memory10MB", "", Comparison::Kind::MemoryWithin, 2.1,
                   "≤ about 2× the arrival (2.1× its wire bytes)", 1, ""}),
};

}  // namespace
