// varnell_bridge_loop_bench: the real varnell-bridge between a real olad and a loopback
// server, measured from outside (scripts/bench-bridge.sh runs it in a loopback-only network
// namespace, where olad runs with all plug-ins disabled):
//   - latency from SendDMX on the input universe to the telegram read by the server, median
//     and 99th percentile, beside OLA's own client-to-client latency in the same run (a
//     second client subscribed to the input universe sees the same frames);
//   - the bridge's CPU time while a desk repeats an unchanged 512-slot frame at 44 Hz;
//   - a paced fade: 512 dimmers, every slot changing in every frame at 44 Hz for 10 s, with
//     MaxTelegramsPerSecond=50: the most telegrams the server read within any second, the
//     time from the fade's end to the last final level, and the bridge's CPU during the fade
//     beside the same fade without a limit.
// Prints the rows as Markdown; exit 1 when a goal is not met or something failed.
#include <unistd.h>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string_view>
#include <vector>

#include <ola/Callback.h>
#include <ola/DmxBuffer.h>
#include <ola/client/ClientWrapper.h>

#include "runtime/Activation.h"
#include "settings/SettingsStore.h"
#include "tools/bridge/OlaLink.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::uint16_t kOlaPort = 9010;
constexpr std::uint32_t kInput = 1;
constexpr std::uint32_t kSenderUniverse = 99;  // the sender's own subscription, unused
constexpr int kSamples = 300;
constexpr int kCpuSeconds = 10;
constexpr int kFadeLamps = 512;
constexpr int kFadeSeconds = 10;
constexpr int kFadeRate = 50;

bool WaitUntil(const std::function<bool()>& cond, int timeoutMs) {
    QElapsedTimer t;
    t.start();
    while (!cond()) {
        if (t.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
    return true;
}

void Pause(int ms) {
    bool done = false;
    QTimer::singleShot(ms, [&] { done = true; });
    WaitUntil([&] { return done; }, ms + 1000);
}

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

double Percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    const auto i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

// CPU time of all threads of a process so far, in seconds (the scheduler's own account, in ns).
double CpuSeconds(qint64 pid) {
    double total = 0;
    const QDir tasks(QString("/proc/%1/task").arg(pid));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(tasks.filePath(task) + "/schedstat");
        if (stat.open(QIODevice::ReadOnly))
            total += stat.readAll().split(' ').value(0).toDouble() / 1e9;
    }
    return total;
}

// The home-automation server: answers pings, notes when each set-value telegram arrives.
class Server {
  public:
    Server() {
        server_.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server_, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* s = server_.nextPendingConnection()) {
                QObject::connect(s, &QTcpSocket::readyRead, [this, s] { Read(s); });
            }
        });
    }
    quint16 Port() const { return server_.serverPort(); }
    QByteArray last;  // the last telegram (without its NUL)
    Clock::time_point lastAt;
    // Every set telegram read while recording: when, and the last value per group address.
    bool recording = false;
    std::vector<Clock::time_point> readAt;
    std::map<int, int> values;

  private:
    void Read(QTcpSocket* s) {
        const auto now = Clock::now();
        pending_ += s->readAll();
        for (qsizetype nul; (nul = pending_.indexOf('\0')) >= 0;) {
            const QByteArray record = pending_.left(nul);
            pending_.remove(0, nul + 1);
            if (record.startsWith("99|"))
                s->write(QByteArray("99||") + '\0');
            else if (record.startsWith("1|")) {
                last = record;
                lastAt = now;
                if (recording) {
                    readAt.push_back(now);
                    const QList<QByteArray> fields = record.split('|');
                    if (fields.size() == 3)
                        values[fields[1].toInt()] = fields[2].toInt();
                }
            }
        }
    }
    QTcpServer server_;
    QByteArray pending_;
};

// The CPU baseline, run as a child: OLA's own client on OLA's own event loop, subscribed to
// the input universe and doing nothing with the frames.
int RunBaselineClient() {
    ola::client::OlaClientWrapper wrapper(false);
    if (!wrapper.Setup())
        return 1;
    wrapper.GetClient()->SetDMXCallback(
        ola::NewCallback(+[](const ola::client::DMXMetadata&, const ola::DmxBuffer&) {}));
    wrapper.GetClient()->RegisterUniverse(
        kInput, ola::client::REGISTER, ola::NewSingleCallback(+[](const ola::client::Result&) {}));
    wrapper.GetSelectServer()->Run();
    return 0;
}

// The most reads within any span of `span` (reads in order).
std::size_t MostWithin(const std::vector<Clock::time_point>& reads, Clock::duration span) {
    std::size_t most = 0;
    std::size_t first = 0;
    for (std::size_t last = 0; last < reads.size(); ++last) {
        while (reads[last] - reads[first] >= span)
            ++first;
        most = std::max(most, last - first + 1);
    }
    return most;
}

int Fail(const char* what) {
    std::fprintf(stderr, "varnell_bridge_loop_bench: %s\n", what);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string_view(argv[1]) == "--baseline-client")
        return RunBaselineClient();
    QCoreApplication app(argc, argv);
    const QString bin = QCoreApplication::applicationDirPath();
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toLocal8Bit());
    qputenv("XDG_DATA_HOME", (home.path() + "/data").toLocal8Bit());
    qputenv("QT_QPA_PLATFORM", "offscreen");

    // olad, loopback only, all plug-ins off.
    QTemporaryDir oladDir(QDir::tempPath() + "/varnell-olad-XXXXXX");
    QProcess olad;
    olad.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    olad.start("bash", {VARNELL_OLAD_SCRIPT, oladDir.path(), QString::number(kOlaPort)});
    if (!WaitUntil([&] { return olad.state() != QProcess::Starting; }, 5000) ||
        olad.state() != QProcess::Running)
        return Fail("cannot start olad");

    Server server;
    rt::ErrorInfo error;
    if (rt::Failed(rt::RegisterModule((bin + "/Varnell.out.so").toStdString(), &error)))
        return Fail("cannot register the module");
    {
        SettingsSection s("Lumetra", "Plugins\\Varnell.out.so");
        s.Write("Server", "127.0.0.1");
        s.Write("Port", QString::number(server.Port()));
        s.Write("DelayedStart", "False");
        s.Write("EntryCount", "1");
        s.Write("EntryGroupAddress_1", "2563");
        s.Write("EntryType_1", "0");
        s.Write("EntryDMXAddress_1", "1");
        s.Commit();
    }

    // Both OLA clients retry until olad is up.
    std::vector<std::uint8_t> seen;
    Clock::time_point seenAt;
    bridge::OlaLink sender(kOlaPort, {kSenderUniverse}, {{}, {}, {}, {}});
    bridge::OlaLink receiver(kOlaPort, {kInput},
                             {[&](std::size_t, std::span<const std::uint8_t> f) {
                                  seen.assign(f.begin(), f.end());
                                  seenAt = Clock::now();
                              },
                              {},
                              {},
                              {}});
    QTcpSocket probe;
    if (!WaitUntil(
            [&] {
                if (probe.state() == QAbstractSocket::ConnectedState)
                    return true;
                if (probe.state() == QAbstractSocket::UnconnectedState)
                    probe.connectToHost(QHostAddress::LocalHost, kOlaPort);
                return false;
            },
            15000))
        return Fail("olad did not come up");
    sender.Start();
    receiver.Start();

    QProcess bridgeProcess;
    QByteArray bridgeOut;
    QObject::connect(&bridgeProcess, &QProcess::readyReadStandardOutput,
                     [&] { bridgeOut += bridgeProcess.readAllStandardOutput(); });
    bridgeProcess.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    bridgeProcess.start(bin + "/varnell-bridge");
    if (!WaitUntil(
            [&] {
                return bridgeOut.contains("ready\n") && sender.Subscribed() &&
                       receiver.Subscribed();
            },
            15000))
        return Fail("the bridge did not get ready");

    // Latency: one slot toggles between 255 (telegram value 100) and 0.
    std::vector<double> bridgeMs;
    std::vector<double> olaMs;
    std::vector<std::uint8_t> frame(512, 0);
    for (int i = 0; i < kSamples + 10; ++i) {
        const std::uint8_t level = (i & 1) ? 0 : 255;
        const QByteArray telegram = QByteArray("1|2563|") + (level ? "100" : "0");
        frame[0] = level;
        const auto t0 = Clock::now();
        sender.Send(kInput, frame);
        if (!WaitUntil(
                [&] {
                    return server.last == telegram && server.lastAt >= t0 && !seen.empty() &&
                           seen[0] == level && seenAt >= t0;
                },
                5000))
            return Fail("a frame did not come through");
        if (i >= 10) {  // the first ones warm up
            bridgeMs.push_back(Ms(server.lastAt - t0));
            olaMs.push_back(Ms(seenAt - t0));
        }
        Pause(5);
    }

    // CPU: an unchanged 512-slot frame at 44 Hz.
    frame.assign(512, 77);
    sender.Send(kInput, frame);
    Pause(500);
    QProcess baseline;
    baseline.setProcessChannelMode(QProcess::ForwardedChannels);
    baseline.start(QCoreApplication::applicationFilePath(), {"--baseline-client"});
    Pause(1000);
    if (baseline.state() != QProcess::Running)
        return Fail("the baseline client did not start");
    QTimer desk;
    desk.setTimerType(Qt::PreciseTimer);
    QObject::connect(&desk, &QTimer::timeout, [&] { sender.Send(kInput, frame); });
    const double cpuBefore = CpuSeconds(bridgeProcess.processId());
    const double baseBefore = CpuSeconds(baseline.processId());
    QElapsedTimer wall;
    wall.start();
    desk.start(1000 / 44);
    Pause(kCpuSeconds * 1000);
    desk.stop();
    const double cpuPercent = 100.0 * (CpuSeconds(bridgeProcess.processId()) - cpuBefore) /
                              (static_cast<double>(wall.elapsed()) / 1000.0);
    const double basePercent = 100.0 * (CpuSeconds(baseline.processId()) - baseBefore) /
                               (static_cast<double>(wall.elapsed()) / 1000.0);
    baseline.terminate();
    WaitUntil([&] { return baseline.state() == QProcess::NotRunning; }, 5000);

    bridgeProcess.terminate();
    WaitUntil([&] { return bridgeProcess.state() == QProcess::NotRunning; }, 5000);

    // Fades: 512 dimmers on channels 1..512 (group address 4096 + channel), every slot
    // changing in every frame at 44 Hz for kFadeSeconds; then one final frame at 255.
    struct FadeResult {
        bool ok = false;
        double shortestSpanMs = 0;      // the shortest span holding rate + 1 reads
        std::size_t mostInShorter = 0;  // reads within any 0.98 s
        std::size_t telegrams = 0;      // read from the fade's start to the last final level
        double settleSeconds = 0;       // from the final frame to the last final level
        double cpuPercent = 0;          // the bridge's, during the fade
    };
    auto runFade = [&](int rate) {
        FadeResult r;
        {
            SettingsSection s("Lumetra", "Plugins\\Varnell.out.so");
            s.Write("EntryCount", QString::number(kFadeLamps));
            for (int k = 1; k <= kFadeLamps; ++k) {
                const QString n = QString::number(k);
                s.Write("EntryGroupAddress_" + n, QString::number(4096 + k));
                s.Write("EntryType_" + n, "0");
                s.Write("EntryDMXAddress_" + n, n);
            }
            s.Write("MaxTelegramsPerSecond", QString::number(rate));
            s.Commit();
        }
        std::vector<std::uint8_t> fadeFrame(kFadeLamps, 0);
        sender.Send(kInput, fadeFrame);
        Pause(200);
        bridgeOut.clear();
        server.values.clear();
        server.recording = true;
        bridgeProcess.start(bin + "/varnell-bridge");
        // The levels standing in the universe go out first (paced too): wait for all of them.
        auto allAt = [&](int percent) {
            if (server.values.size() != static_cast<std::size_t>(kFadeLamps))
                return false;
            for (const auto& [ga, value] : server.values) {
                if (value != percent)
                    return false;
            }
            return true;
        };
        if (!WaitUntil([&] { return bridgeOut.contains("ready\n") && allAt(0); }, 60000)) {
            std::fprintf(stderr, "fade at %d/s: the bridge did not send the standing levels\n",
                         rate);
            return r;
        }
        Pause(1100);  // the window empties
        server.readAt.clear();
        int frames = 0;
        QTimer fade;
        fade.setTimerType(Qt::PreciseTimer);
        QObject::connect(&fade, &QTimer::timeout, [&] {
            ++frames;
            // Three levels a frame (1..249): every dimmer's percentage changes every frame.
            fadeFrame.assign(kFadeLamps, static_cast<std::uint8_t>(1 + (frames * 3) % 249));
            sender.Send(kInput, fadeFrame);
        });
        const double cpuBefore = CpuSeconds(bridgeProcess.processId());
        QElapsedTimer wall;
        wall.start();
        fade.start(1000 / 44);
        WaitUntil([&] { return wall.elapsed() >= kFadeSeconds * 1000; },
                  kFadeSeconds * 1000 + 5000);
        fade.stop();
        r.cpuPercent = 100.0 * (CpuSeconds(bridgeProcess.processId()) - cpuBefore) /
                       (static_cast<double>(wall.elapsed()) / 1000.0);
        fadeFrame.assign(kFadeLamps, 255);
        sender.Send(kInput, fadeFrame);
        const Clock::time_point fadeEnd = Clock::now();
        if (!WaitUntil([&] { return allAt(100); }, 60000)) {
            std::fprintf(stderr, "fade at %d/s: not every final level arrived\n", rate);
            return r;
        }
        r.settleSeconds = std::chrono::duration<double>(server.readAt.back() - fadeEnd).count();
        Pause(1500);  // nothing more comes
        server.recording = false;
        r.telegrams = server.readAt.size();
        if (rate > 0 && server.readAt.size() > static_cast<std::size_t>(rate)) {
            r.shortestSpanMs = 1e9;
            for (std::size_t i = 0; i + rate < server.readAt.size(); ++i)
                r.shortestSpanMs =
                    std::min(r.shortestSpanMs, Ms(server.readAt[i + rate] - server.readAt[i]));
        }
        r.mostInShorter = MostWithin(server.readAt, std::chrono::milliseconds(980));
        // The work was done: the fade's frames reached the server as telegrams.
        r.ok = frames >= kFadeSeconds * 40 &&
               r.telegrams >= static_cast<std::size_t>(kFadeSeconds * (rate ? rate : 1));
        bridgeProcess.terminate();
        WaitUntil([&] { return bridgeProcess.state() == QProcess::NotRunning; }, 5000);
        return r;
    };
    const FadeResult paced = runFade(kFadeRate);
    const FadeResult unpaced = runFade(0);

    olad.terminate();
    WaitUntil([&] { return olad.state() == QProcess::NotRunning; }, 5000);

    const double bMed = Percentile(bridgeMs, 0.5), bP99 = Percentile(bridgeMs, 0.99);
    const double oMed = Percentile(olaMs, 0.5), oP99 = Percentile(olaMs, 0.99);
    const bool latencyMet = bMed / oMed <= 2.0;
    const bool cpuMet = cpuPercent < 1.0;
    std::printf("| Measurement | Varnell bridge | Baseline | Ratio | Goal | Met |\n");
    std::printf("|---|---|---|---|---|---|\n");
    std::printf(
        "| Latency SendDMX -> telegram at a loopback server, median (%d frames) | %.3f ms | "
        "OLA client to client %.3f ms | %.2f× | ≤ 2× at the median | %s |\n",
        kSamples, bMed, oMed, bMed / oMed, latencyMet ? "yes" : "no");
    std::printf(
        "| Latency SendDMX -> telegram, 99th percentile | %.3f ms | OLA client to client "
        "%.3f ms | %.2f× | (shown) | — |\n",
        bP99, oP99, bP99 / oP99);
    std::printf(
        "| Bridge CPU while a desk repeats an unchanged 512-slot frame at 44 Hz (%d s) | "
        "%.2f %% of a core | OLA's own client on its own loop, same frames: %.2f %% | %.2f× | "
        "well under 1 %% | %s |\n",
        kCpuSeconds, cpuPercent, basePercent, cpuPercent / basePercent, cpuMet ? "yes" : "no");
    const double settleBound = static_cast<double>(kFadeLamps) / kFadeRate + 1.0;
    const bool rateMet = paced.ok && paced.mostInShorter <= static_cast<std::size_t>(kFadeRate);
    const bool settleMet = paced.ok && paced.settleSeconds <= settleBound;
    const bool fadeCpuMet =
        paced.ok && unpaced.ok && paced.cpuPercent < 2.5 && paced.cpuPercent < unpaced.cpuPercent;
    std::printf(
        "| Paced fade (%d slots changing at 44 Hz for %d s, MaxTelegramsPerSecond=%d): most "
        "telegrams the server read within any 0.98 s (the server reads up to some 10 ms after a "
        "telegram left; the shortest span in which it read %d: %.1f ms) | %zu | %zu telegrams "
        "in all | — | ≤ %d | %s |\n",
        kFadeLamps, kFadeSeconds, kFadeRate, kFadeRate + 1, paced.shortestSpanMs,
        paced.mostInShorter, paced.telegrams, kFadeRate, rateMet ? "yes" : "no");
    std::printf(
        "| Paced fade: from the final frame to the last final level at the server | %.2f s | "
        "— | — | ≤ %d / %d + 1 = %.2f s | %s |\n",
        paced.settleSeconds, kFadeLamps, kFadeRate, settleBound, settleMet ? "yes" : "no");
    std::printf(
        "| Bridge CPU during the paced fade | %.2f %% of a core | the same fade without a "
        "limit: %.2f %% (%zu telegrams) | %.2f× | well under 5 %% (< 2.5 %%) and below the "
        "unpaced fade | %s |\n",
        paced.cpuPercent, unpaced.cpuPercent, unpaced.telegrams,
        unpaced.cpuPercent > 0 ? paced.cpuPercent / unpaced.cpuPercent : 0.0,
        fadeCpuMet ? "yes" : "no");
    return latencyMet && cpuMet && rateMet && settleMet && fadeCpuMet ? 0 : 1;
}
