// What the benchmarks share: the host's helper object that does nothing, a driver after Init
// on an empty settings store, configured for a loopback server, a settings home of a
// benchmark's own, the guard that turns a subject's error into the row's error, and a bounded
// wait for the records a loopback server should have received. (The guard for benchmark
// bodies is in bench/BenchGuard.h.)
//
// Ownership: the helper and the driver are reference-counted objects held by the benchmark
// that makes them; a BenchHome lives on the benchmark's stack. GUI thread only (the driver
// and the relay it registers with).
#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/BenchGuard.h"
#include "bench/LoopbackServer.h"
#include "driver/clsOutputDriver.h"
#include "link/frmMain.h"
#include "model/PluginError.h"
#include "runtime/ComObject.h"
#include "runtime/Dispatch.h"

// Lets the event loop run (the driver's socket sends what waits in its buffer) until the
// server has read `records` records, at most timeoutMs. False when they did not all come.
inline bool WaitForRecordsProcessingEvents(const LoopbackServer& server, std::uint64_t records,
                                           int timeoutMs = 10000) {
    QElapsedTimer waited;
    waited.start();
    while (server.RecordsReceived() < records && waited.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return server.RecordsReceived() >= records;
}

// Fails the row unless the server read exactly `expected` records since `before`, letting
// them arrive first (at most timeoutMs). Answers whether it did.
inline bool CheckRecordsReceived(benchmark::State& state, const LoopbackServer& server,
                                 std::uint64_t before, std::uint64_t expected,
                                 int timeoutMs = 10000) {
    WaitForRecordsProcessingEvents(server, before + expected, timeoutMs);
    const std::uint64_t got = server.RecordsReceived() - before;
    state.counters["records_received"] = static_cast<double>(got);
    if (got == expected)
        return true;
    state.SkipWithError(
        ("the server received " + std::to_string(got) + " records, not " + std::to_string(expected))
            .c_str());
    return false;
}

// A settings home of the benchmark's own (XDG_CONFIG_HOME and XDG_DATA_HOME in a temporary
// folder, or in the folder `at` that the benchmark keeps for its whole run) while the object
// lives; the former values come back afterwards, so the other benchmarks, whose runs are
// interleaved with this one's, keep their own homes.
class BenchHome {
  public:
    BenchHome() : BenchHome(QString()) {}
    explicit BenchHome(const QString& at) {
        if (at.isEmpty())
            dir_ = std::make_unique<QTemporaryDir>();
        const QString home = at.isEmpty() ? dir_->path() : at;
        for (Saved& s : saved_) {
            s.set = qEnvironmentVariableIsSet(s.name);
            s.value = qgetenv(s.name);
        }
        qputenv("XDG_CONFIG_HOME", (home + QStringLiteral("/config")).toLocal8Bit());
        qputenv("XDG_DATA_HOME", (home + QStringLiteral("/data")).toLocal8Bit());
    }
    ~BenchHome() {
        for (const Saved& s : saved_) {
            if (s.set)
                qputenv(s.name, s.value);
            else
                qunsetenv(s.name);
        }
    }
    BenchHome(const BenchHome&) = delete;
    BenchHome& operator=(const BenchHome&) = delete;
    bool IsValid() const { return !dir_ || dir_->isValid(); }

  private:
    struct Saved {
        const char* name;
        bool set = false;
        QByteArray value;
    };
    std::unique_ptr<QTemporaryDir> dir_;  // none when the home is the benchmark's own folder
    Saved saved_[2] = {{"XDG_CONFIG_HOME", false, {}}, {"XDG_DATA_HOME", false, {}}};
};

// The host's helper: Lumetra_DMXIn_SetChannel, found by name like any late-bound member,
// does nothing but count the call. The name is matched without regard to case, as late
// binding requires, with the name as spelled first (a plain comparison), so that the
// figures show the driver's cost rather than a slow lookup in the host.
class DoNothingHelper final : public rt::ComObject<rt::IDispatch> {
  public:
    static constexpr std::u16string_view kMember = u"Lumetra_DMXIn_SetChannel";

    rt::HResult GetIdOfName(std::u16string_view name, rt::DispId* id) override {
        const bool spelled = name.size() == kMember.size() &&
                             std::memcmp(name.data(), kMember.data(), name.size() * 2) == 0;
        if (!spelled && !rt::EqualsIgnoringCase(name, kMember))
            return rt::kUnknownName;
        *id = 1;
        return rt::kOk;
    }
    rt::HResult Invoke(rt::DispId id, std::span<rt::Variant>, rt::Variant*,
                       rt::ErrorInfo*) override {
        if (id != 1)
            return rt::kMemberNotFound;
        ++calls;
        return rt::kOk;
    }
    std::uint64_t calls = 0;
};

struct BenchDevice {
    std::int32_t groupAddress;
    std::int32_t type;
    std::int32_t channel;
    std::int32_t lastSendVal = -1;
};

// A driver after Init on an empty settings store of its own (so the helper is handed over,
// the driver is registered with the relay and arrivals reach it), then configured as the
// dialog's OK would: the devices, Server 127.0.0.1, the port, Password "secret", DelayedStart
// off.
inline rt::ComPtr<clsOutputDriver> MakeBenchDriver(const std::vector<BenchDevice>& devices,
                                                   std::uint16_t port = 0,
                                                   rt::ComPtr<rt::IDispatch> helper = {}) {
    auto driver = rt::MakeObject<clsOutputDriver>();
    {
        BenchHome home;
        driver->Init(QStringLiteral("BenchHost"), QStringLiteral("Varnell.out.so"),
                     std::move(helper));
    }
    PluginSettings settings;
    settings.Server = QStringLiteral("127.0.0.1");
    settings.Port = port;
    settings.Password = QStringLiteral("secret");
    settings.DelayedStart = false;
    DeviceTable table(static_cast<std::int32_t>(devices.size()));
    for (std::size_t i = 0; i < devices.size(); ++i) {
        VarnellDevice& d = table.Edit(static_cast<std::int32_t>(i + 1));
        d.Name = QStringLiteral("Device %1").arg(i + 1);
        d.GroupAddress = devices[i].groupAddress;
        d.Type = devices[i].type;
        d.DMXChannel = devices[i].channel;
        d.LastSendVal = devices[i].lastSendVal;
    }
    driver->ApplyConfiguration(settings, std::move(table));
    return driver;
}
