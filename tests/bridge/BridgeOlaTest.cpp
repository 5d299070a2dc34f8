// The real varnell-bridge between a real olad and varnell-sim (or a server the test steers),
// all on loopback inside the test program's own network namespace: DMX frames become
// telegrams, value reports come back on the feedback universes, the server and olad may go
// away and come back, stall or restart while the desk holds still, standard output may stall,
// SIGHUP reloads, a signal ends the bridge with the settings written, and systemd hears of it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSocketNotifier>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "settings/SettingsStore.h"
#include "tests/bridge/HomeServer.h"
#include "tests/bridge/OlaTestClient.h"
#include "tests/bridge/OladProcess.h"
#include "tests/host/HostProcess.h"
#include "tests/sim/SimHarness.h"
#include "tests/support/WaitFor.h"

namespace {

// The port the server listens on in the test's namespace: below the range the system takes
// source ports from, so while the server is down and restarting on it, no connection the
// bridge attempts meanwhile can take it (a socket connecting to a port of the ephemeral range
// may be given that very port and connect to itself).
constexpr quint16 kServerPort = 7003;
const QString kApp = "Lumetra";
const QString kSection = "Plugins\\Varnell.out.so";

// Writes values into the plug-in's section, as the dialog or an editor would.
void Store(std::initializer_list<std::pair<QString, QString>> values) {
    SettingsSection s(kApp, kSection);
    for (const auto& [key, value] : values)
        s.Write(key, value);
    s.Commit();
}

// Settings for a server on 127.0.0.1:port with `count` dimmers on channels 1..count, group
// address 4096 + channel.
void StoreDimmers(quint16 port, int count) {
    SettingsSection s(kApp, kSection);
    s.Write("Server", "127.0.0.1");
    s.Write("Port", QString::number(port));
    s.Write("DelayedStart", "False");
    s.Write("EntryCount", QString::number(count));
    for (int k = 1; k <= count; ++k) {
        const QString n = QString::number(k);
        s.Write("EntryGroupAddress_" + n, QString::number(4096 + k));
        s.Write("EntryType_" + n, "0");
        s.Write("EntryDMXAddress_" + n, n);
    }
    s.Commit();
}

// The set telegram's value for a dimmer at a DMX level, as the plug-in computes it.
int Percent(int level) {
    return (200 * level + 255) / 510;
}

// A notify socket of the test's own, as systemd's: the datagrams the bridge sends, each with
// the time it was read.
class NotifySocket {
  public:
    NotifySocket() {
        path_ = dir_.path() + "/notify";
        fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray name = QFile::encodeName(path_);
        std::memcpy(address.sun_path, name.constData(), static_cast<std::size_t>(name.size()));
        bound_ = bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
        QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { Read(); });
        clock_.start();
    }
    ~NotifySocket() {
        notifier_.reset();
        close(fd_);
    }
    bool Bound() const { return bound_; }
    QString Path() const { return path_; }

    struct Message {
        QByteArray text;
        qint64 atMs;
    };
    const std::vector<Message>& Messages() const { return messages_; }
    // The first line of each message whose first line starts with one of the prefixes.
    QList<QByteArray> Kinds(const QList<QByteArray>& prefixes) const {
        QList<QByteArray> kinds;
        for (const Message& m : messages_) {
            const QByteArray first = m.text.split('\n').constFirst();
            for (const QByteArray& p : prefixes) {
                if (first.startsWith(p))
                    kinds << first;
            }
        }
        return kinds;
    }
    bool Has(const QByteArray& text) const {
        for (const Message& m : messages_) {
            if (m.text.split('\n').contains(text))
                return true;
        }
        return false;
    }
    bool HasLineStarting(const QByteArray& prefix) const {
        for (const Message& m : messages_) {
            for (const QByteArray& line : m.text.split('\n')) {
                if (line.startsWith(prefix))
                    return true;
            }
        }
        return false;
    }

  private:
    void Read() {
        char buffer[4096];
        ssize_t n;
        while ((n = recv(fd_, buffer, sizeof buffer, 0)) > 0)
            messages_.push_back({QByteArray(buffer, n), clock_.elapsed()});
    }
    QTemporaryDir dir_;
    QString path_;
    int fd_ = -1;
    bool bound_ = false;
    std::unique_ptr<QSocketNotifier> notifier_;
    std::vector<Message> messages_;
    QElapsedTimer clock_;
};

// Fills a pipe's small buffer to the last byte through a descriptor of our own, leaving the
// pipe's write end as a program gets it: blocking.
void FillPipe(int writeEnd) {
    fcntl(writeEnd, F_SETPIPE_SZ, 4096);
    const QByteArray path = "/proc/self/fd/" + QByteArray::number(writeEnd);
    const int fd = open(path.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    const std::string junk(4096, 'x');
    while (write(fd, junk.data(), junk.size()) > 0) {
    }
    close(fd);
}

// A frame of length n with the given (channel, level) pairs set.
std::vector<std::uint8_t> Frame(int n, std::initializer_list<std::pair<int, int>> levels) {
    std::vector<std::uint8_t> frame(static_cast<std::size_t>(n), 0);
    for (const auto& [channel, level] : levels)
        frame[static_cast<std::size_t>(channel - 1)] = static_cast<std::uint8_t>(level);
    return frame;
}

// One olad for the whole program (starting one costs about a second, a case at a time);
// every case has universes of its own, so no case sees frames an earlier one left in olad.
// A case that stops olad starts it again before it ends; SetUp starts it when one did not.
OladProcess* g_olad = nullptr;

class SharedOlad : public ::testing::Environment {
  public:
    void SetUp() override { g_olad = new OladProcess; }
    void TearDown() override {
        delete g_olad;
        g_olad = nullptr;
    }
};
[[maybe_unused]] ::testing::Environment* const g_sharedOlad =
    ::testing::AddGlobalTestEnvironment(new SharedOlad);

class BridgeOla : public ::testing::Test {
  protected:
    void SetUp() override {
        const QString why = WhyOladCannotRun();
        if (!why.isEmpty())
            GTEST_SKIP() << "needs a private network namespace and olad: " << why.toStdString();
        if (!olad_.Running()) {
            ASSERT_TRUE(olad_.Start()) << olad_.Output().toStdString();
        }
        ASSERT_TRUE(desk_->Connect());
        ASSERT_TRUE(sim_->StartOnPort(kServerPort, {"--echo"})) << sim_->Stderr().toStdString();
        const HostResult reg = RunHost({"register", BuiltModulePath()});
        ASSERT_EQ(reg.exitCode, 0) << reg.errors.toStdString();
        // A dimmer and a switch on channel 12, a dimmer on channel 13; the password in plain
        // text, as a hand-edited file holds it.
        const QByteArray s = "store set Lumetra Plugins\\Varnell.out.so ";
        const HostResult store = RunHost(
            {"run"}, s + "Server 127.0.0.1\n" + s + "Port " + QByteArray::number(sim_->Port()) +
                         "\n" + s + "DelayedStart False\n" + s + "PW secret\n" + s +
                         "EntryCount 3\n" + s + "EntryGroupAddress_1 2563\n" + s +
                         "EntryType_1 0\n" + s + "EntryDMXAddress_1 12\n" + s +
                         "EntryGroupAddress_2 2564\n" + s + "EntryType_2 1\n" + s +
                         "EntryDMXAddress_2 12\n" + s + "EntryGroupAddress_3 2565\n" + s +
                         "EntryType_3 0\n" + s + "EntryDMXAddress_3 13\n");
        ASSERT_EQ(store.exitCode, 0) << store.errors.toStdString();
    }

    void TearDown() override {
        if (bridge_ && bridge_->state() != QProcess::NotRunning) {
            bridge_->kill();
            WaitFor([this] { return bridge_->state() == QProcess::NotRunning; }, 5000);
        }
    }

    // The bridge reads this case's input universe unless extra names its own.
    void StartBridge(QStringList extra = {},
                     const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment(),
                     int stdoutFd = -1) {
        if (!extra.contains("--input-universe"))
            extra << "--input-universe" << QString::number(input_);
        bridge_ = std::make_unique<QProcess>();
        QObject::connect(bridge_.get(), &QProcess::readyReadStandardOutput,
                         [this] { out_ += bridge_->readAllStandardOutput(); });
        QObject::connect(bridge_.get(), &QProcess::readyReadStandardError,
                         [this] { err_ += bridge_->readAllStandardError(); });
        bridge_->setProcessEnvironment(env);
        if (stdoutFd >= 0) {
            // Standard output goes where the test says, not to QProcess's reader.
            bridge_->setChildProcessModifier([stdoutFd] { dup2(stdoutFd, STDOUT_FILENO); });
        }
        bridge_->start(BinDir() + "/varnell-bridge", extra);
    }
    void Signal(int signal) {
        ASSERT_EQ(::kill(static_cast<pid_t>(bridge_->processId()), signal), 0);
    }
    bool WaitForExit(int timeoutMs = 10000) {
        return WaitFor([this] { return bridge_->state() == QProcess::NotRunning; }, timeoutMs);
    }
    // The lines from the first line equal to `from` on (empty when there is none).
    QStringList LinesFrom(const QString& from) const {
        const QStringList lines = Lines();
        const qsizetype i = lines.indexOf(from);
        return i < 0 ? QStringList() : lines.mid(i);
    }
    // The PW stored now: protected once Term has written the settings.
    static bool PasswordWrittenByTerm() {
        return SettingsSection(kApp, kSection)
            .Read("PW")
            .value_or("")
            .startsWith("varnell-secretbox:1:");
    }

    QStringList Lines() const { return SplitLines(out_); }
    // Lines equal to `line`, or `line` with a note in brackets ("ready (back after 3 s)").
    int Count(const QString& line) const {
        int n = 0;
        for (const QString& l : Lines()) {
            if (l == line || l.startsWith(line + " ("))
                ++n;
        }
        return n;
    }
    QStringList LinesStarting(const QString& prefix) const {
        QStringList found;
        for (const QString& l : Lines()) {
            if (l.startsWith(prefix))
                found << l;
        }
        return found;
    }
    bool WaitForLineStarting(const QString& prefix, int timeoutMs = 15000) {
        return WaitFor(
            [&] {
                if (desk_)
                    desk_->Poll();
                return !LinesStarting(prefix).isEmpty();
            },
            timeoutMs);
    }
    bool WaitForCount(const QString& line, int n, int timeoutMs = 15000) {
        return WaitFor(
            [&] {
                if (desk_)
                    desk_->Poll();
                return Count(line) >= n;
            },
            timeoutMs);
    }
    std::string Log() const {
        // The server may be gone (a test that stopped it).
        return ("bridge:\n" + out_ + "\nstderr:\n" + err_ + "\nsim:\n" +
                (sim_ ? sim_->Stdout() : QByteArray("(not running)")))
            .toStdString();
    }
    // The set lines varnell-sim printed, in order.
    QStringList Sets() const {
        QStringList sets;
        for (const QByteArray& l : sim_->Lines()) {
            if (l.startsWith("set "))
                sets << QString::fromUtf8(l);
        }
        return sets;
    }

    OladProcess& olad_ = *g_olad;
    // This case's universes.
    static inline std::uint32_t cases_ = 0;
    const std::uint32_t base_ = 10 * ++cases_;
    const std::uint32_t input_ = base_ + 1;
    const std::uint32_t feedback_ = base_ + 2;
    const std::uint32_t secondInput_ = base_ + 3;
    const std::uint32_t secondFeedback_ = base_ + 4;
    std::unique_ptr<OlaTestClient> desk_ = std::make_unique<OlaTestClient>();
    std::unique_ptr<SimProcess> sim_ = std::make_unique<SimProcess>();
    std::unique_ptr<QProcess> bridge_;
    QByteArray out_;
    QByteArray err_;
};

TEST_F(BridgeOla, FramesBecomeTelegramsAndUnchangedSlotsSendNothing) {
    StartBridge();
    ASSERT_TRUE(WaitForCount("ready", 1)) << Log();
    desk_->Send(input_, Frame(13, {{12, 255}, {13, 128}}));
    ASSERT_TRUE(sim_->WaitForLine("set 1/2/5 (2565) = 50", 10000)) << Log();
    // Channel 12 unchanged, channel 13 down: only the dimmer on 13 hears of it.
    desk_->Send(input_, Frame(13, {{12, 255}, {13, 0}}));
    ASSERT_TRUE(sim_->WaitForLine("set 1/2/5 (2565) = 0", 10000)) << Log();
    EXPECT_EQ(Sets(), QStringList({"set 1/2/3 (2563) = 100", "set 1/2/4 (2564) = 1",
                                   "set 1/2/5 (2565) = 50", "set 1/2/5 (2565) = 0"}))
        << Log();
    EXPECT_EQ(Lines().filter("SetChannel").size(), 0) << Log();
}

TEST_F(BridgeOla, ValueReportsAppearOnTheFeedbackUniverse) {
    ASSERT_TRUE(desk_->Subscribe(feedback_));
    StartBridge({"--feedback-universe", QString::number(feedback_)});
    ASSERT_TRUE(WaitForCount("ready", 1)) << Log();
    sim_->Command("report 1/2/3 50");   // dimmer on 12: 127.49999999999999 -> 127
    sim_->Command("report 1/2/5 100");  // dimmer on 13: 254.99999999999997 -> 255
    const bool arrived = WaitFor(
        [&] {
            desk_->Poll();
            const auto f = desk_->Last(feedback_);
            return f.size() == 512 && f[11] == 127 && f[12] == 255;
        },
        10000);
    ASSERT_TRUE(arrived) << Log();
    std::vector<std::uint8_t> rest = desk_->Last(feedback_);
    rest[11] = rest[12] = 0;
    EXPECT_EQ(rest, std::vector<std::uint8_t>(512, 0));
}

TEST_F(BridgeOla, AServerThatDropsAndComesBackGetsTheLevelChangedMeanwhile) {
    StartBridge();
    ASSERT_TRUE(WaitForCount("ready", 1)) << Log();
    desk_->Send(input_, Frame(13, {{12, 255}}));
    ASSERT_TRUE(sim_->WaitForLine("set 1/2/3 (2563) = 100", 10000)) << Log();
    const quint16 port = sim_->Port();
    sim_.reset();  // the server goes away
    desk_->Send(input_, Frame(13, {{12, 128}}));
    ASSERT_TRUE(WaitForLineStarting("server connection lost: ")) << Log();
    EXPECT_EQ(LinesStarting("server connection lost: "),
              QStringList({"server connection lost: SetChannel -> error 40006: Wrong protocol or "
                           "connection state for the requested transaction or request; "
                           "reconnecting in 1 s, then at growing intervals; the status line "
                           "shows the retries"}))
        << Log();
    sim_ = std::make_unique<SimProcess>();
    ASSERT_TRUE(sim_->StartOnPort(port, {"--echo"})) << sim_->Stderr().toStdString();
    ASSERT_TRUE(sim_->WaitForLine("set 1/2/3 (2563) = 50", 40000)) << Log();
    ASSERT_TRUE(WaitForCount("ready", 2)) << Log();
    EXPECT_TRUE(Lines().constLast().startsWith("ready (back after ")) << Log();
    // The new server hears every device's current level once, the unchanged ones too.
    ASSERT_TRUE(sim_->WaitForLine("set 1/2/5 (2565) = 0", 5000)) << Log();
    ProcessEventsFor(200);
    QStringList sets = Sets();
    sets.sort();
    EXPECT_EQ(sets, QStringList(
                        {"set 1/2/3 (2563) = 50", "set 1/2/4 (2564) = 1", "set 1/2/5 (2565) = 0"}))
        << Log();
}

// A server that stays down: the retries wait longer and longer, and the journal gets one
// line for the outage (its cause, the message box the plug-in showed), not lines per retry,
// and no platform warning for the box; systemd hears "ready" at once (the bridge runs its
// loop) and the retry state in the status line.
TEST_F(BridgeOla, AServerThatIsNotUpYetIsRetriedQuietlyWithGrowingWaits) {
    const quint16 port = sim_->Port();
    sim_.reset();
    NotifySocket notify;
    ASSERT_TRUE(notify.Bound());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("NOTIFY_SOCKET", notify.Path());
    env.remove("WATCHDOG_USEC");
    StartBridge({}, env);
    ASSERT_TRUE(WaitFor([&] { return notify.Has("READY=1"); }, 10000)) << Log();
    // Three attempts failed: 1 s, then 2 s, then 4 s.
    ASSERT_TRUE(
        WaitFor([&] { return notify.HasLineStarting("STATUS=reconnecting in 4 s; "); }, 20000))
        << Log();
    EXPECT_TRUE(notify.HasLineStarting("STATUS=reconnecting in 1 s; unreachable since "));
    const QStringList lines = Lines();
    ASSERT_EQ(lines.size(), 2) << Log();
    EXPECT_EQ(lines[0], "Init: settings read");
    EXPECT_TRUE(lines[1].startsWith("server unreachable: MessageBox \"Varnell Output Plugin\": "))
        << Log();
    EXPECT_TRUE(
        lines[1].endsWith("; reconnecting in 1 s, then at growing intervals; the status "
                          "line shows the retries"))
        << Log();
    EXPECT_FALSE(err_.contains("propagateSizeHints")) << Log();

    desk_->Send(input_, Frame(12, {{12, 255}}));  // read while nobody listens
    sim_ = std::make_unique<SimProcess>();
    ASSERT_TRUE(sim_->StartOnPort(port, {"--echo"})) << sim_->Stderr().toStdString();
    ASSERT_TRUE(WaitForCount("ready", 1, 40000)) << Log();
    EXPECT_TRUE(Lines().constLast().startsWith("ready (back after ")) << Log();
    ASSERT_TRUE(sim_->WaitForLine("set 1/2/3 (2563) = 100", 10000)) << Log();
    EXPECT_EQ(Lines().size(), 3) << Log();
}

TEST_F(BridgeOla, SigtermDisablesAndWritesTheSettings) {
    StartBridge();
    ASSERT_TRUE(WaitForCount("ready", 1)) << Log();
    bridge_->terminate();
    ASSERT_TRUE(WaitFor([this] { return bridge_->state() == QProcess::NotRunning; }, 5000))
        << Log();
    EXPECT_EQ(bridge_->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(bridge_->exitCode(), 0) << Log();
    const QStringList lines = Lines();
    ASSERT_GE(lines.size(), 2);
    EXPECT_EQ(lines.mid(lines.size() - 2),
              QStringList({"Disable: disconnected", "Term: settings written"}))
        << Log();
    // Term wrote the settings: the plain-text password is now stored protected.
    const HostResult pw = RunHost({"run"}, "store get Lumetra Plugins\\Varnell.out.so PW\n");
    ASSERT_EQ(pw.lines.size(), 1) << pw.errors.toStdString();
    EXPECT_TRUE(pw.lines[0].startsWith("\"varnell-secretbox:1:")) << pw.lines[0].toStdString();
}

TEST_F(BridgeOla, OladRestartedUnderTheBridgeIsReconnected) {
    StartBridge();
    ASSERT_TRUE(WaitForCount("ready", 1)) << Log();
    desk_.reset();  // its connection goes with olad
    olad_.Stop();
    ASSERT_TRUE(WaitForLineStarting("OLA connection lost; reconnecting to OLA in 1 s")) << Log();
    ASSERT_TRUE(olad_.Start()) << olad_.Output().toStdString();
    ASSERT_TRUE(WaitForCount("ready", 2, 40000)) << Log();
    EXPECT_EQ(bridge_->state(), QProcess::Running);
    // One line for the outage, whatever number of attempts failed while olad started.
    EXPECT_EQ(LinesStarting("OLA connection lost").size(), 1) << Log();
    EXPECT_TRUE(LinesStarting("cannot connect to OLA").isEmpty()) << Log();
    OlaTestClient desk;
    ASSERT_TRUE(desk.Connect());
    desk.Send(input_, Frame(13, {{12, 255}}));
    ASSERT_TRUE(sim_->WaitForLine("set 1/2/3 (2563) = 100", 10000)) << Log();
}

TEST_F(BridgeOla, ADeviceOnChannel700IsDrivenFromTheSecondUniverseAndReportsToTheSecondOne) {
    Store({{"EntryCount", "4"},
           {"EntryGroupAddress_4", "2566"},
           {"EntryType_4", "0"},
           {"EntryDMXAddress_4", "700"}});
    ASSERT_TRUE(desk_->Subscribe(feedback_));
    ASSERT_TRUE(desk_->Subscribe(secondFeedback_));
    StartBridge({"--input-universe", QString("%1,%2").arg(input_).arg(secondInput_),
                 "--feedback-universe", QString("%1,%2").arg(feedback_).arg(secondFeedback_)});
    ASSERT_TRUE(WaitForCount("ready", 1)) << Log();
    // Slot 188 of the second universe is channel 512 + 188 = 700.
    desk_->Send(secondInput_, Frame(188, {{188, 255}}));
    ASSERT_TRUE(sim_->WaitForLine("set 1/2/6 (2566) = 100", 10000)) << Log();
    desk_->Send(input_, Frame(13, {{12, 255}}));
    ASSERT_TRUE(sim_->WaitForLine("set 1/2/3 (2563) = 100", 10000)) << Log();
    EXPECT_EQ(Sets().filter("2566").size(), 1) << Log();  // channel 188 of universe 1 is not 700

    // 30 % comes back as 255 / 100 x 30 = 76.5: the 77 that the desk sent for it.
    sim_->Command("report 1/2/6 30");
    sim_->Command("report 1/2/5 30");  // channel 13, first feedback universe
    const bool arrived = WaitFor(
        [&] {
            desk_->Poll();
            const auto second = desk_->Last(secondFeedback_);
            const auto first = desk_->Last(feedback_);
            return second.size() == 512 && second[187] == 77 && first.size() == 512 &&
                   first[12] == 77;
        },
        10000);
    ASSERT_TRUE(arrived) << Log();
    std::vector<std::uint8_t> rest = desk_->Last(secondFeedback_);
    rest[187] = 0;
    EXPECT_EQ(rest, std::vector<std::uint8_t>(512, 0));
    rest = desk_->Last(feedback_);
    rest[11] = rest[12] = 0;  // channel 12 came back as the server echoed its telegram
    EXPECT_EQ(rest, std::vector<std::uint8_t>(512, 0));  // nothing of channel 700 here
}

// A server that stops reading while a desk fades 512 lamps: once the plug-in's backlog is
// full, the slots wait (no Disable, which would throw the backlog away although its values
// count as sent), and when the server reads again every lamp ends at the desk's final level.
TEST_F(BridgeOla, AStalledServerGetsEveryFinalLevelWithoutAReconnection) {
    HomeServer server;
    constexpr int kLamps = 512;
    StoreDimmers(server.Port(), kLamps);
    StartBridge();
    ASSERT_TRUE(WaitForCount("ready", 1)) << Log();
    server.Stall();
    const QString refused = "SetChannel -> error 10055: No buffer space is available";
    int frames = 0;
    const bool full = WaitFor(
        [&] {
            desk_->Send(input_, std::vector<std::uint8_t>(kLamps, frames++ % 2 ? 0 : 255));
            desk_->Poll();
            return Count(refused) > 0;
        },
        60000);
    ASSERT_TRUE(full) << frames << " frames\n" << Log();
    desk_->Send(input_, std::vector<std::uint8_t>(kLamps, 255));  // the fade's end, sent once
    desk_->Poll();
    server.Resume();
    int wrong = kLamps;
    const bool settled = WaitFor(
        [&] {
            wrong = 0;
            for (int k = 1; k <= kLamps; ++k) {
                const auto it = server.Values().find(4096 + k);
                if (it == server.Values().end() || it->second != 100)
                    ++wrong;
            }
            return wrong == 0;
        },
        60000);
    EXPECT_TRUE(settled) << wrong << " of " << kLamps << " lamps are not at 100 %\n" << Log();
    EXPECT_EQ(server.Connections(), 1) << Log();
    EXPECT_EQ(Count(refused), 1) << Log();  // printed once for the stall, not per retry
    EXPECT_TRUE(LinesStarting("server connection lost").isEmpty()) << Log();
}

// The most set telegrams the server read within any span of `span` (the reads in order).
std::size_t MostWithin(const std::vector<HomeServer::SetRead>& reads,
                       std::chrono::steady_clock::duration span) {
    std::size_t most = 0;
    std::size_t first = 0;
    for (std::size_t last = 0; last < reads.size(); ++last) {
        while (reads[last].at - reads[first].at >= span)
            ++first;
        most = std::max(most, last - first + 1);
    }
    return most;
}

// A desk fades 100 lamps at 44 Hz, every frame changing every lamp, with MaxTelegramsPerSecond
// 25: the server never reads more than 25 telegrams within a second, and once the desk holds
// still every lamp reaches the final level within 100 / 25 + 1 windows of 1.05 s (a second
// and the plug-in's margin).
TEST_F(BridgeOla, APacedFadeNeverExceedsTheRateAndEveryFinalLevelArrivesInTime) {
    using namespace std::chrono_literals;
    HomeServer server;
    constexpr int kLamps = 100;
    constexpr int kRate = 25;
    StoreDimmers(server.Port(), kLamps);
    Store({{"MaxTelegramsPerSecond", QString::number(kRate)}});
    StartBridge();
    ASSERT_TRUE(WaitForCount("ready", 1)) << Log();

    constexpr int kFrames = 44 * 3;
    int frames = 0;
    QTimer desk;
    desk.setTimerType(Qt::PreciseTimer);
    QObject::connect(&desk, &QTimer::timeout, [&] {
        // Three levels a frame: every lamp's percentage changes every frame.
        desk_->Send(input_, std::vector<std::uint8_t>(
                                kLamps, static_cast<std::uint8_t>((frames * 3) % 250)));
        desk_->Poll();
        ++frames;
    });
    desk.start(1000 / 44);
    ASSERT_TRUE(WaitFor([&] { return frames >= kFrames; }, 30000)) << Log();
    desk.stop();
    constexpr int kFinal = 255;
    desk_->Send(input_, std::vector<std::uint8_t>(kLamps, kFinal));
    desk_->Poll();
    const auto fadeEnd = std::chrono::steady_clock::now();

    auto atFinal = [&] {
        for (int k = 1; k <= kLamps; ++k) {
            const auto it = server.Values().find(4096 + k);
            if (it == server.Values().end() || it->second != Percent(kFinal))
                return false;
        }
        return true;
    };
    ASSERT_TRUE(WaitFor(atFinal, 30000)) << Log();
    const auto settled = server.SetsRead().back().at;
    EXPECT_LE(settled - fadeEnd, std::chrono::milliseconds(1050 * kLamps / kRate + 1050))
        << std::chrono::duration_cast<std::chrono::milliseconds>(settled - fadeEnd).count()
        << " ms";
    // Nothing more comes once every lamp is at its final level.
    ProcessEventsFor(1500);
    EXPECT_EQ(server.SetsRead().back().at, settled);
    // The plug-in paces by its own clock; the reads here may lag behind a burst by some
    // milliseconds (the test's event loop) and so move closer to the next: a span a little
    // short of a second absorbs that.
    EXPECT_LE(MostWithin(server.SetsRead(), 950ms), static_cast<std::size_t>(kRate))
        << server.SetsRead().size() << " telegrams";
    EXPECT_GT(server.SetsRead().size(), static_cast<std::size_t>(kRate * 3));
    EXPECT_EQ(Lines().filter("SetChannel").size(), 0) << Log();
}

// The bridge is stopped (a busy machine) while the desk sends 100 frames; when it runs again it
// takes them all and hands on only the latest.
TEST_F(BridgeOla, FramesThatQueuedWhileTheBridgeWasBusyAreNotPlayedOut) {
    OlaTestClient witness;  // sees what olad sends to subscribers, the bridge among them
    ASSERT_TRUE(witness.Connect());
    ASSERT_TRUE(witness.Subscribe(input_));
    StartBridge();
    ASSERT_TRUE(WaitForCount("ready", 1)) << Log();
    desk_->Send(input_, Frame(13, {{13, 0}}));
    ASSERT_TRUE(sim_->WaitForLine("set 1/2/5 (2565) = 0", 10000)) << Log();

    Signal(SIGSTOP);
    for (int level = 1; level <= 100; ++level)
        desk_->Send(input_, Frame(13, {{13, level}}));
    const bool delivered = WaitFor(
        [&] {
            desk_->Poll();
            witness.Poll();
            const auto f = witness.Last(input_);
            return f.size() == 13 && f[12] == 100;
        },
        10000);
    Signal(SIGCONT);
    ASSERT_TRUE(delivered);
    const QString last = QString("set 1/2/5 (2565) = %1").arg(Percent(100));
    ASSERT_TRUE(sim_->WaitForLine(last.toUtf8(), 10000)) << Log();
    EXPECT_EQ(Sets().filter("(2565)"), QStringList({"set 1/2/5 (2565) = 0", last})) << Log();
}

// The server restarts while the desk holds still: nothing is sent, so no send fails; the
// bridge still notices within seconds (one line), the new server gets every standing level
// within 5 s of the reconnection, although the plug-in had sent each of them to the old one,
// through the rate limit where one is set; and the new server's reports reach the desk.
class BridgeOlaServerRestart : public BridgeOla, public ::testing::WithParamInterface<int> {};

TEST_P(BridgeOlaServerRestart, WhileTheDeskHoldsStillEveryStandingLevelReachesTheNewServer) {
    const int rate = GetParam();
    Store({{"MaxTelegramsPerSecond", QString::number(rate)}});
    ASSERT_TRUE(desk_->Subscribe(feedback_));
    StartBridge({"--feedback-universe", QString::number(feedback_)});
    ASSERT_TRUE(WaitForCount("ready", 1)) << Log();
    desk_->Send(input_, Frame(13, {{12, 255}, {13, 128}}));
    ASSERT_TRUE(sim_->WaitForLine("set 1/2/5 (2565) = 50", 10000)) << Log();
    ASSERT_TRUE(sim_->WaitForLine("set 1/2/4 (2564) = 1", 10000)) << Log();
    const quint16 port = sim_->Port();
    sim_.reset();
    ASSERT_TRUE(WaitForLineStarting("server connection lost: ", 10000)) << Log();
    EXPECT_EQ(LinesStarting("server connection lost: "),
              QStringList({"server connection lost: IsConnected -> False; reconnecting in 1 s, "
                           "then at growing intervals; the status line shows the retries"}))
        << Log();
    sim_ = std::make_unique<SimProcess>();
    ASSERT_TRUE(sim_->StartOnPort(port, {"--echo"})) << sim_->Stderr().toStdString();
    ASSERT_TRUE(WaitForCount("ready", 2, 40000)) << Log();
    // The desk sent nothing since: the levels come from the bridge's re-assertion.
    const QStringList standing = {"set 1/2/3 (2563) = 100", "set 1/2/4 (2564) = 1",
                                  "set 1/2/5 (2565) = 50"};
    const bool arrived = WaitFor(
        [&] {
            return std::all_of(standing.begin(), standing.end(),
                               [&](const QString& set) { return Sets().contains(set); });
        },
        5000);
    EXPECT_TRUE(arrived) << Log();
    ProcessEventsFor(rate > 0 ? 1000 : 200);
    QStringList sets = Sets();
    sets.sort();
    EXPECT_EQ(sets, standing) << Log();  // once each

    sim_->Command("report 1/2/5 100");  // channel 13
    const bool reported = WaitFor(
        [&] {
            desk_->Poll();
            const auto f = desk_->Last(feedback_);
            return f.size() == 512 && f[12] == 255;
        },
        10000);
    EXPECT_TRUE(reported) << Log();
}

INSTANTIATE_TEST_SUITE_P(Rates, BridgeOlaServerRestart, ::testing::Values(0, 2),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return info.param == 0
                                        ? std::string("Unpaced")
                                        : "MaxTelegramsPerSecond" + std::to_string(info.param);
                         });

// A source that sends only on change (ola_set_dmx) sends one frame during the delayed-start
// window; the level goes out when the window ends.
TEST_F(BridgeOla, ALevelHeldBackByTheDelayedStartGoesOutWhenTheWindowEnds) {
    Store({{"DelayedStart", "True"}});
    StartBridge();
    ASSERT_TRUE(WaitForCount("ready", 1)) << Log();
    desk_->Send(input_, Frame(13, {{12, 255}}));
    ASSERT_TRUE(sim_->WaitForLine("set 1/2/3 (2563) = 100", 15000)) << Log();
    ASSERT_TRUE(sim_->WaitForLine("set 1/2/4 (2564) = 1", 5000)) << Log();
    EXPECT_EQ(Lines().filter("SetChannel").size(), 0) << Log();
}

// Levels standing in the universe before the bridge subscribes, at its start and after olad
// comes back, are read at once, without another frame.
TEST_F(BridgeOla, LevelsAlreadyInTheUniverseAreReadAtStartAndAfterOladReturns) {
    OlaTestClient witness;
    ASSERT_TRUE(witness.Connect());
    ASSERT_TRUE(witness.Subscribe(input_));
    desk_->Send(input_, Frame(13, {{12, 255}}));
    ASSERT_TRUE(WaitFor([&] {
        desk_->Poll();
        witness.Poll();
        return witness.Last(input_).size() == 13;
    }));
    StartBridge();
    ASSERT_TRUE(WaitForCount("ready", 1)) << Log();
    ASSERT_TRUE(sim_->WaitForLine("set 1/2/3 (2563) = 100", 10000)) << Log();

    desk_.reset();
    olad_.Stop();
    ASSERT_TRUE(WaitForLineStarting("OLA connection lost; reconnecting to OLA in 1 s")) << Log();
    ASSERT_TRUE(olad_.Start()) << olad_.Output().toStdString();
    // olad keeps frames only for universes that exist: a subscriber makes it, as a patched
    // input port does. The bridge is usually still waiting to reconnect here.
    OlaTestClient again;
    ASSERT_TRUE(again.Connect());
    ASSERT_TRUE(again.Subscribe(input_));
    OlaTestClient desk;
    ASSERT_TRUE(desk.Connect());
    desk.Send(input_, Frame(13, {{12, 128}}));
    ASSERT_TRUE(WaitFor([&] {
        again.Poll();
        return again.Last(input_).size() == 13;
    }));
    ASSERT_TRUE(WaitForCount("ready", 2, 40000)) << Log();
    ASSERT_TRUE(sim_->WaitForLine("set 1/2/3 (2563) = 50", 10000)) << Log();
}

// Standard output to a reader that stopped (a paused pager): the bridge still drives the
// server, its output follows once the reader is back, and SIGTERM ends it as always.
TEST_F(BridgeOla, AStalledStandardOutputStopsNeitherTheBridgeNorItsExit) {
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    FillPipe(fds[1]);
    StartBridge({}, QProcessEnvironment::systemEnvironment(), fds[1]);
    close(fds[1]);
    ASSERT_TRUE(sim_->WaitForLine("ping", 15000)) << Log();
    // Subscribed once the desk's frames arrive.
    const bool driven = WaitFor(
        [&] {
            desk_->Send(input_, Frame(13, {{12, 255}}));
            desk_->Poll();
            return sim_->Lines().contains("set 1/2/3 (2563) = 100");
        },
        15000);
    EXPECT_TRUE(driven) << Log();

    fcntl(fds[0], F_SETFL, O_NONBLOCK);
    QByteArray got;
    const auto readWaiting = [&] {
        char buffer[65536];
        ssize_t n;
        while ((n = read(fds[0], buffer, sizeof buffer)) > 0)
            got.append(buffer, n);
    };
    EXPECT_TRUE(WaitFor(
        [&] {
            readWaiting();
            return got.contains("\nready\n") || got.contains("xready\n");
        },
        10000))
        << got.mid(got.lastIndexOf('x') + 1).toStdString();

    Signal(SIGTERM);
    ASSERT_TRUE(WaitForExit()) << Log();
    EXPECT_EQ(bridge_->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(bridge_->exitCode(), 0);
    readWaiting();
    EXPECT_TRUE(got.endsWith("Disable: disconnected\nTerm: settings written\n"))
        << got.mid(got.lastIndexOf('x') + 1).toStdString();
    EXPECT_TRUE(PasswordWrittenByTerm());
    close(fds[0]);
}

TEST_F(BridgeOla, SighupReloadsResetsTheConnectionAndSendsTheCurrentLevelsAgain) {
    StartBridge();
    ASSERT_TRUE(WaitForCount("ready", 1)) << Log();
    desk_->Send(input_, Frame(13, {{12, 255}, {13, 128}}));
    ASSERT_TRUE(sim_->WaitForLine("set 1/2/5 (2565) = 50", 10000)) << Log();
    EXPECT_FALSE(PasswordWrittenByTerm());

    Signal(SIGHUP);
    ASSERT_TRUE(WaitForCount("ready", 2)) << Log();
    EXPECT_EQ(LinesFrom("reloading"),
              QStringList({"reloading", "Disable: disconnected", "Term: settings written",
                           "Init: settings read", "ready"}))
        << Log();
    EXPECT_TRUE(PasswordWrittenByTerm());  // Term wrote the settings
    // A new connection, and the new table's devices hear the standing levels again.
    ASSERT_TRUE(sim_->WaitForLine("set 1/2/5 (2565) = 50", 10000)) << Log();
    QList<QByteArray> server = sim_->Lines();
    ASSERT_EQ(server.count("login accepted"), 2) << Log();
    server = server.mid(server.lastIndexOf("login accepted"));
    const QList<QByteArray> expected = {"set 1/2/3 (2563) = 100", "set 1/2/4 (2564) = 1",
                                        "set 1/2/5 (2565) = 50"};
    const bool resent = WaitFor([&] {
        server = sim_->Lines().mid(sim_->Lines().lastIndexOf("login accepted"));
        QList<QByteArray> sets;
        for (const QByteArray& l : server) {
            if (l.startsWith("set "))
                sets << l;
        }
        return sets == expected;
    });
    EXPECT_TRUE(resent) << Log();
    EXPECT_TRUE(server.contains("disconnected client 1") ||
                sim_->Lines().contains("disconnected client 1"))
        << Log();

    // And on it goes.
    desk_->Send(input_, Frame(13, {{12, 255}, {13, 0}}));
    ASSERT_TRUE(sim_->WaitForLine("set 1/2/5 (2565) = 0", 10000)) << Log();
    EXPECT_EQ(bridge_->state(), QProcess::Running);
}

// Runs the real varnell-config with the arguments, as a user does beside the running bridge;
// its standard error when it fails, empty when it succeeded.
QString RunConfig(const QStringList& arguments) {
    QProcess config;
    config.start(BinDir() + "/varnell-config", arguments);
    config.closeWriteChannel();
    if (!WaitFor([&] { return config.state() == QProcess::NotRunning; }, 30000)) {
        config.kill();
        WaitFor([&] { return config.state() == QProcess::NotRunning; }, 5000);
        return "varnell-config did not end";
    }
    if (config.exitStatus() == QProcess::NormalExit && config.exitCode() == 0)
        return {};
    return QString::fromUtf8(config.readAllStandardError()) + " (exit " +
           QString::number(config.exitCode()) + ")";
}

// A device added with varnell-config while the bridge runs: SIGHUP makes the bridge write its
// settings (Term keeps the new device), read them again and drive the new device, on a new
// connection that first hears the standing levels of the devices it had.
TEST_F(BridgeOla, SighupAfterVarnellConfigAddedADeviceDrivesTheNewDevice) {
    StartBridge();
    ASSERT_TRUE(WaitForCount("ready", 1)) << Log();
    desk_->Send(input_, Frame(13, {{12, 255}, {13, 128}}));
    ASSERT_TRUE(sim_->WaitForLine("set 1/2/5 (2565) = 50", 10000)) << Log();

    ASSERT_EQ(RunConfig({"device", "add", "Stage", "1/2/6", "dimmer", "20"}), QString());
    Signal(SIGHUP);
    ASSERT_TRUE(WaitForCount("ready", 2)) << Log();
    EXPECT_EQ(LinesFrom("reloading"),
              QStringList({"reloading", "Disable: disconnected", "Term: settings written",
                           "Init: settings read", "ready"}))
        << Log();
    // The reload's Term wrote the settings (the password is now protected) and kept the
    // device varnell-config added.
    EXPECT_TRUE(PasswordWrittenByTerm());
    const SettingsSection stored(kApp, kSection);
    EXPECT_EQ(stored.Read("EntryCount"), "4");
    EXPECT_EQ(stored.Read("EntryName_4"), "Stage");
    EXPECT_EQ(stored.Read("EntryGroupAddress_4"), "2566");
    EXPECT_EQ(stored.Read("EntryDMXAddress_4"), "20");

    // The connection was reset: the server saw the old client go and a second login. On the
    // new connection every device of the standing frame hears its level once again, as the
    // lamps still show it; the new device has no level in that frame yet.
    const auto setsSinceLastLogin = [this] {
        const QList<QByteArray> lines = sim_->Lines();
        QList<QByteArray> sets;
        for (const QByteArray& l : lines.mid(lines.lastIndexOf("login accepted"))) {
            if (l.startsWith("set "))
                sets << l;
        }
        return sets;
    };
    const QList<QByteArray> standing = {"set 1/2/3 (2563) = 100", "set 1/2/4 (2564) = 1",
                                        "set 1/2/5 (2565) = 50"};
    EXPECT_TRUE(WaitFor([&] { return setsSinceLastLogin() == standing; })) << Log();
    EXPECT_EQ(sim_->Lines().count("login accepted"), 2) << Log();
    EXPECT_TRUE(sim_->Lines().contains("disconnected client 1")) << Log();

    // The new device on channel 20 is driven; the others, unchanged, are not sent again.
    desk_->Send(input_, Frame(20, {{12, 255}, {13, 128}, {20, 255}}));
    ASSERT_TRUE(sim_->WaitForLine("set 1/2/6 (2566) = 100", 10000)) << Log();
    EXPECT_EQ(setsSinceLastLogin(), standing + QList<QByteArray>{"set 1/2/6 (2566) = 100"})
        << Log();
}

// A SIGHUP that comes while a reload waits for the server is taken up after that reload.
TEST_F(BridgeOla, ASighupDuringAReloadFollowsIt) {
    HomeServer server;
    StoreDimmers(server.Port(), 1);
    StartBridge();
    ASSERT_TRUE(WaitForCount("ready", 1)) << Log();
    server.HoldPings();
    Signal(SIGHUP);
    ASSERT_TRUE(WaitFor([&] { return server.Pings() == 2; }))
        << Log();  // the reload's Enable waits
    Signal(SIGHUP);
    server.ReleasePings();
    ASSERT_TRUE(WaitForCount("ready", 3)) << Log();
    const QStringList reload = {"reloading", "Disable: disconnected", "Term: settings written",
                                "Init: settings read", "ready"};
    EXPECT_EQ(LinesFrom("reloading"), reload + reload) << Log();
    EXPECT_EQ(server.Connections(), 3);
}

// An Init that fails in a reload (a settings file that cannot be read) leaves the bridge
// running; it tries again with growing waits and goes on once the file is mended.
TEST_F(BridgeOla, AReloadWhoseInitFailsKeepsTheBridgeRunningAndRetrying) {
    NotifySocket notify;
    ASSERT_TRUE(notify.Bound());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("NOTIFY_SOCKET", notify.Path());
    env.remove("WATCHDOG_USEC");
    StartBridge({}, env);
    ASSERT_TRUE(WaitForCount("ready", 1)) << Log();
    const QString file = SettingsSection::FilePath(kApp);
    QFile settings(file);
    ASSERT_TRUE(settings.open(QIODevice::ReadOnly));
    const QByteArray good = settings.readAll();
    settings.close();
    {
        QFile damaged(file);
        ASSERT_TRUE(damaged.open(QIODevice::Append));
        damaged.write("a line without an equals sign\n");
    }
    Signal(SIGHUP);
    ASSERT_TRUE(
        WaitFor([&] { return notify.HasLineStarting("STATUS=retrying Init in 4 s; "); }, 15000))
        << Log();
    EXPECT_EQ(bridge_->state(), QProcess::Running);
    const QStringList after = LinesFrom("reloading");
    ASSERT_EQ(after.size(), 4) << Log();  // three failed attempts, one line for them
    EXPECT_EQ(after[1], "Disable: disconnected") << Log();
    // Term writes what it loaded, or refuses a file it cannot read: the plug-in's business.
    EXPECT_TRUE(after[2].startsWith("Term")) << Log();
    EXPECT_TRUE(after[3].startsWith("Init -> error 75: ")) << Log();
    EXPECT_TRUE(
        after[3].endsWith("; retrying Init in 1 s, then at growing intervals; the "
                          "status line shows the retries"))
        << Log();

    {
        QFile mended(file);
        ASSERT_TRUE(mended.open(QIODevice::WriteOnly | QIODevice::Truncate));
        mended.write(good);
    }
    ASSERT_TRUE(WaitForCount("ready", 2, 15000)) << Log();
    EXPECT_EQ(Lines().size(), LinesFrom("reloading").size() + 2) << Log();
    EXPECT_EQ(Lines().constLast().left(17), "ready (back after") << Log();
    EXPECT_EQ(Lines().at(Lines().size() - 2), "Init: settings read") << Log();
    desk_->Send(input_, Frame(13, {{13, 128}}));
    ASSERT_TRUE(sim_->WaitForLine("set 1/2/5 (2565) = 50", 10000)) << Log();
}

// A reload while the server is down (an admin mends the settings, or only reloads): the
// reload's own failing Enable tells of the outage again in one line, the retries start again
// from the first wait and grow quietly, and once the server is back it hears every standing
// level once.
TEST_F(BridgeOla, ASighupDuringAServerOutageTellsItOnceMoreAndRetriesFromTheFirstWait) {
    NotifySocket notify;
    ASSERT_TRUE(notify.Bound());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("NOTIFY_SOCKET", notify.Path());
    env.remove("WATCHDOG_USEC");
    StartBridge({}, env);
    ASSERT_TRUE(WaitForCount("ready", 1)) << Log();
    desk_->Send(input_, Frame(13, {{12, 255}, {13, 128}}));
    ASSERT_TRUE(sim_->WaitForLine("set 1/2/5 (2565) = 50", 10000)) << Log();
    ASSERT_TRUE(sim_->WaitForLine("set 1/2/4 (2564) = 1", 10000)) << Log();
    const quint16 port = sim_->Port();
    sim_.reset();
    // Three attempts failed: the waits have grown to 4 s.
    ASSERT_TRUE(
        WaitFor([&] { return notify.HasLineStarting("STATUS=reconnecting in 4 s; "); }, 30000))
        << Log();
    ASSERT_EQ(LinesStarting("server connection lost: ").size(), 1) << Log();

    const std::size_t before = notify.Messages().size();
    const auto statusSinceReload = [&](const QByteArray& prefix) {
        for (std::size_t i = before; i < notify.Messages().size(); ++i) {
            for (const QByteArray& line : notify.Messages()[i].text.split('\n')) {
                if (line.startsWith(prefix))
                    return true;
            }
        }
        return false;
    };
    Signal(SIGHUP);
    ASSERT_TRUE(WaitForLineStarting("server unreachable: ")) << Log();
    QStringList after = LinesFrom("reloading");
    ASSERT_EQ(after.size(), 5) << Log();
    EXPECT_EQ(after.mid(0, 4), QStringList({"reloading", "Disable: disconnected",
                                            "Term: settings written", "Init: settings read"}))
        << Log();
    EXPECT_TRUE(after[4].startsWith("server unreachable: MessageBox \"Varnell Output Plugin\": "))
        << Log();
    EXPECT_TRUE(
        after[4].endsWith("; reconnecting in 1 s, then at growing intervals; the "
                          "status line shows the retries"))
        << Log();
    // The next failed attempt doubles the wait again, without a line.
    ASSERT_TRUE(WaitFor([&] { return statusSinceReload("STATUS=reconnecting in 2 s; "); }, 15000))
        << Log();
    EXPECT_TRUE(statusSinceReload("STATUS=reconnecting in 1 s; unreachable since "));
    EXPECT_TRUE(statusSinceReload("READY=1"));  // the loop runs, retrying
    EXPECT_EQ(LinesFrom("reloading").size(), 5) << Log();
    EXPECT_EQ(bridge_->state(), QProcess::Running);

    sim_ = std::make_unique<SimProcess>();
    ASSERT_TRUE(sim_->StartOnPort(port, {"--echo"})) << sim_->Stderr().toStdString();
    ASSERT_TRUE(WaitForCount("ready", 2, 40000)) << Log();
    EXPECT_TRUE(Lines().constLast().startsWith("ready (back after ")) << Log();
    const QStringList standing = {"set 1/2/3 (2563) = 100", "set 1/2/4 (2564) = 1",
                                  "set 1/2/5 (2565) = 50"};
    EXPECT_TRUE(WaitFor(
        [&] {
            return std::all_of(standing.begin(), standing.end(),
                               [&](const QString& set) { return Sets().contains(set); });
        },
        5000))
        << Log();
    ProcessEventsFor(200);
    QStringList sets = Sets();
    sets.sort();
    EXPECT_EQ(sets, standing) << Log();  // once each
}

TEST_F(BridgeOla, SystemdHearsReadyReloadingStoppingAndTheStates) {
    NotifySocket notify;
    ASSERT_TRUE(notify.Bound());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("NOTIFY_SOCKET", notify.Path());
    env.remove("WATCHDOG_USEC");
    StartBridge({}, env);
    ASSERT_TRUE(WaitForCount("ready", 1)) << Log();
    ASSERT_TRUE(WaitFor([&] { return notify.Has("READY=1"); })) << Log();
    // "ready" is printed just before the state is sent: the datagram may come a turn later.
    EXPECT_TRUE(WaitFor([&] { return notify.Has("STATUS=connected"); })) << Log();

    const quint16 port = sim_->Port();
    sim_.reset();
    ASSERT_TRUE(
        WaitFor([&] { return notify.HasLineStarting("STATUS=reconnecting in 1 s; "); }, 10000))
        << Log();
    sim_ = std::make_unique<SimProcess>();
    ASSERT_TRUE(sim_->StartOnPort(port, {"--echo"}));
    ASSERT_TRUE(WaitForCount("ready", 2, 40000)) << Log();

    desk_.reset();
    olad_.Stop();
    ASSERT_TRUE(WaitFor([&] { return notify.Has("STATUS=olad gone"); }, 10000)) << Log();
    ASSERT_TRUE(olad_.Start());
    ASSERT_TRUE(WaitForCount("ready", 3, 40000)) << Log();

    Signal(SIGHUP);
    ASSERT_TRUE(WaitForCount("ready", 4)) << Log();
    Signal(SIGTERM);
    ASSERT_TRUE(WaitForExit()) << Log();
    EXPECT_EQ(bridge_->exitCode(), 0);
    // The last datagrams are read from the loop.
    ASSERT_TRUE(WaitFor([&] { return notify.Has("STATUS=stopping"); })) << Log();
    EXPECT_EQ(notify.Kinds({"READY=", "RELOADING=", "STOPPING=", "WATCHDOG="}),
              QList<QByteArray>({"READY=1", "RELOADING=1", "READY=1", "STOPPING=1"}));
    // The states in the order they came, each once when it changed.
    QList<QByteArray> states = notify.Kinds({"STATUS="});
    for (QByteArray& state : states) {
        if (state.startsWith("STATUS=reconnecting in 1 s; unreachable since "))
            state = "STATUS=reconnecting in 1 s; unreachable since T";
    }
    EXPECT_EQ(states, QList<QByteArray>(
                          {"STATUS=connected", "STATUS=reconnecting in 1 s; unreachable since T",
                           "STATUS=connected", "STATUS=olad gone", "STATUS=connected",
                           "STATUS=reloading", "STATUS=connected", "STATUS=stopping"}));
}

TEST_F(BridgeOla, WatchdogPingsComeFromTheEventLoopAtHalfTheInterval) {
    NotifySocket notify;
    ASSERT_TRUE(notify.Bound());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("NOTIFY_SOCKET", notify.Path());
    env.insert("WATCHDOG_USEC", "1000000");
    StartBridge({}, env);
    ASSERT_TRUE(WaitForCount("ready", 1)) << Log();
    std::vector<qint64> at;
    const auto pings = [&] {
        at.clear();
        for (const auto& m : notify.Messages()) {
            if (m.text == "WATCHDOG=1")
                at.push_back(m.atMs);
        }
        return at.size();
    };
    ASSERT_TRUE(WaitFor([&] { return pings() >= 6; }, 10000)) << Log();
    for (std::size_t i = 1; i < at.size(); ++i) {
        const qint64 gap = at[i] - at[i - 1];
        EXPECT_GT(gap, 250) << i;   // about every 500 ms, not at every turn of the loop
        EXPECT_LT(gap, 1000) << i;  // always within the interval systemd was given
    }
}

}  // namespace
