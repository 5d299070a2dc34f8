// The bridge's work per DMX frame when every one of the 512 slots changes: the input frame's
// comparison and 512 SetChannel calls by name, each sending a telegram for one of 512
// dimmers to a draining loopback server; beside DMX's own pace of 44 frames a second.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <array>

#include <benchmark/benchmark.h>

#include "bench/BenchSupport.h"
#include "bench/ComparisonTable.h"
#include "bench/LoopbackServer.h"
#include "driver/OutputDriverObject.h"
#include "tools/bridge/DmxInputFrame.h"
#include "tools/host/DriverCall.h"

namespace {

constexpr int kSlots = bridge::DmxInputFrame::kSlots;
constexpr double kDmxFramesPerSecond = 44;

void Bridge_Frame512(benchmark::State& state) {
    LoopbackServer server;
    std::vector<BenchDevice> devices;
    for (std::int32_t i = 1; i <= kSlots; ++i)
        devices.push_back({i, typeDimmer, i});
    // The module's own face, called by name as the bridge calls it, over a driver set up as
    // Init would leave it.
    auto face = rt::MakeObject<OutputDriverObject>();
    clsOutputDriver& driver = face->Driver();
    {
        const auto prepared = MakeBenchDriver(devices, server.Port());
        driver.Server = prepared->Server;
        driver.Port = prepared->Port;
        driver.Password = prepared->Password;
        driver.DelayedStart = false;
        driver.Devices = prepared->Devices;
    }
    frmMain::Instance().SetParent(rt::ComPtr<clsOutputDriver>(&driver));
    if (!driver.Enable()) {
        state.SkipWithError("Enable failed against the loopback server");
        return;
    }
    rt::ComPtr<rt::IDispatch> dispatch(face.Get());
    bridge::DmxInputFrame input;
    std::array<std::uint8_t, kSlots> frames[2];
    frames[0].fill(0);
    frames[1].fill(255);
    std::int64_t i = 0;
    std::int64_t failed = 0;
    for (auto _ : state) {
        input.Receive(frames[i & 1]);
        input.HandOn([&](int channel, int level) {
            std::int32_t c = channel;
            std::int32_t l = level;
            rt::Variant args[] = {rt::Variant::RefI4(&c), rt::Variant::RefI4(&l)};
            if (host::CallDriver(dispatch.Get(), u"SetChannel", args).Failed())
                ++failed;
            return bridge::DmxInputFrame::Outcome::Done;
        });
        ++i;
    }
    if (failed != 0)
        state.SkipWithError("SetChannel failed");
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 200)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    driver.Disable();
    state.SetItemsProcessed(state.iterations());
}

// DMX's pace: one frame every 1/44 s (manual time, nothing runs).
void Bridge_BaselineDmxPace(benchmark::State& state) {
    for (auto _ : state)
        state.SetIterationTime(1.0 / kDmxFramesPerSecond);
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(Guarded<Bridge_BaselineDmxPace>)->Name("Bridge/Baseline/DmxPace")->UseManualTime();
BENCHMARK(Guarded<Bridge_Frame512>)->Name("Bridge/Frame512")->UseRealTime();

const int kRows[] = {
    AddComparison({"Bridge: frames of 512 changing slots, 512 dimmers, telegrams to a draining "
                   "loopback server (frames/s vs DMX's 44 frames/s)",
                   "Bridge/Frame512", "Bridge/Baseline/DmxPace", Comparison::Kind::RateAtLeast,
                   20.0, "≥ 20× real time", 1, "frame"}),
};

}  // namespace
