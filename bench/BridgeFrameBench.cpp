// The bridge's work per DMX frame when every one of the 512 slots changes: the input frame's
// comparison and 512 SetChannel calls by name, each sending a telegram for one of 512
// dimmers to a draining loopback server; beside DMX's own pace of 44 frames a second.
//
// The driver is the module's own face as the bridge gets it: created, then Init (reading
// 512 dimmers from settings stored in a home of the benchmark's own) and Enable, all called
// by name. The row fails unless every call answered True and the server received one
// telegram per call.
#include <QString>
#include <array>
#include <string>

#include <benchmark/benchmark.h>

#include "bench/BenchSupport.h"
#include "bench/ComparisonTable.h"
#include "bench/LoopbackServer.h"
#include "driver/OutputDriverObject.h"
#include "settings/SettingsStore.h"
#include "tools/bridge/DmxInputFrame.h"
#include "tools/host/DriverCall.h"

namespace {

constexpr int kSlots = bridge::DmxInputFrame::kSlots;
constexpr double kDmxFramesPerSecond = 44;
const QString kApp = QStringLiteral("BenchBridge");
const QString kPluginFile = QStringLiteral("Varnell.out.so");

// The settings the bridge's driver reads at Init: the loopback server, no delayed start,
// and a dimmer on each slot's channel (group address = channel).
void StoreSettings(std::uint16_t port) {
    SettingsSection store(kApp, QStringLiteral("Plugins\\") + kPluginFile);
    store.Write(QStringLiteral("Server"), QStringLiteral("127.0.0.1"));
    store.Write(QStringLiteral("Port"), QString::number(port));
    store.Write(QStringLiteral("DelayedStart"), QStringLiteral("False"));
    store.Write(QStringLiteral("EntryCount"), QString::number(kSlots));
    for (int k = 1; k <= kSlots; ++k) {
        const QString n = QString::number(k);
        store.Write(QStringLiteral("EntryName_") + n, QStringLiteral("Dimmer ") + n);
        store.Write(QStringLiteral("EntryGroupAddress_") + n, n);
        store.Write(QStringLiteral("EntryType_") + n, QStringLiteral("0"));
        store.Write(QStringLiteral("EntryDMXAddress_") + n, n);
    }
    store.Commit();
}

// Init by name, as the bridge calls it (no helper object: no feedback universe).
host::DriverCallResult CallInit(rt::IDispatch* driver) {
    std::u16string title = kApp.toStdU16String();
    std::u16string file = kPluginFile.toStdU16String();
    rt::ComPtr<rt::IDispatch> helper;
    rt::Variant args[] = {rt::Variant::RefBStr(&title), rt::Variant::RefBStr(&file),
                          rt::Variant::RefDispatch(&helper)};
    return host::CallDriver(driver, u"Init", args);
}

void Bridge_Frame512(benchmark::State& state) {
    LoopbackServer server;
    auto face = rt::MakeObject<OutputDriverObject>();
    rt::ComPtr<rt::IDispatch> dispatch(face.Get());
    {
        BenchHome home;
        if (!home.IsValid()) {
            state.SkipWithError("no temporary settings home");
            return;
        }
        StoreSettings(server.Port());
        const host::DriverCallResult init = CallInit(dispatch.Get());
        if (init.Failed()) {
            state.SkipWithError(("Init failed: " + init.Line()).c_str());
            return;
        }
    }
    const host::DriverCallResult enabled = host::CallDriver(dispatch.Get(), u"Enable", {});
    if (!enabled.IsTrue()) {
        state.SkipWithError(("Enable against the loopback server: " + enabled.Line()).c_str());
        return;
    }
    if (!WaitForRecordsProcessingEvents(server, 2)) {
        state.SkipWithError("the server did not receive the login and the ping");
        return;
    }
    const std::uint64_t before = server.RecordsReceived();

    bridge::DmxInputFrame input;
    std::array<std::uint8_t, kSlots> frames[2];
    frames[0].fill(0);
    frames[1].fill(255);
    std::int64_t i = 0;
    std::int64_t calls = 0;
    std::int64_t notTrue = 0;
    for (auto _ : state) {
        input.Receive(frames[i & 1]);
        input.HandOn([&](int channel, int level) {
            std::int32_t c = channel;
            std::int32_t l = level;
            rt::Variant args[] = {rt::Variant::RefI4(&c), rt::Variant::RefI4(&l)};
            if (!host::CallDriver(dispatch.Get(), u"SetChannel", args).IsTrue())
                ++notTrue;
            ++calls;
            return bridge::DmxInputFrame::Outcome::Done;
        });
        ++i;
    }
    // Every frame changes every slot, and every change moves its dimmer between 0 and 100:
    // one call and one telegram per slot and frame.
    const bool complete =
        CheckRecordsReceived(state, server, before, static_cast<std::uint64_t>(calls));
    host::CallDriver(dispatch.Get(), u"Disable", {});
    if (!complete)
        return;
    if (notTrue != 0) {
        state.SkipWithError(
            (std::to_string(notTrue) + " SetChannel calls did not answer True").c_str());
        return;
    }
    if (calls != state.iterations() * kSlots) {
        state.SkipWithError(("the frames handed on " + std::to_string(calls) + " changes, not " +
                             std::to_string(state.iterations() * kSlots))
                                .c_str());
        return;
    }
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
