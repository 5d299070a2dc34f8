// The real varnell-bridge between a real olad and varnell-sim, all on loopback inside the test
// program's own network namespace: DMX frames become telegrams, value reports come back on the
// feedback universe, the server and olad may go away and come back, and a signal ends the
// bridge with the settings written.
#include <gtest/gtest.h>

#include <signal.h>
#include <QProcess>
#include <QStringList>
#include <memory>
#include <vector>

#include "tests/bridge/OlaTestClient.h"
#include "tests/bridge/OladProcess.h"
#include "tests/host/HostProcess.h"
#include "tests/sim/SimHarness.h"
#include "tests/support/WaitFor.h"

namespace {

constexpr std::uint32_t kInput = 1;
constexpr std::uint32_t kFeedback = 2;

// A frame of length n with the given (channel, level) pairs set.
std::vector<std::uint8_t> Frame(int n, std::initializer_list<std::pair<int, int>> levels) {
    std::vector<std::uint8_t> frame(static_cast<std::size_t>(n), 0);
    for (const auto& [channel, level] : levels)
        frame[static_cast<std::size_t>(channel - 1)] = static_cast<std::uint8_t>(level);
    return frame;
}

class BridgeOla : public ::testing::Test {
  protected:
    void SetUp() override {
        const QString why = WhyOladCannotRun();
        if (!why.isEmpty())
            GTEST_SKIP() << "needs a private network namespace and olad: " << why.toStdString();
        ASSERT_TRUE(olad_.Start()) << olad_.Output().toStdString();
        ASSERT_TRUE(desk_->Connect());
        ASSERT_TRUE(sim_->Start({"--echo"})) << sim_->Stderr().toStdString();
        const HostResult reg = RunHost({"register", ModulePath()});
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

    void StartBridge(const QStringList& extra = {}) {
        bridge_ = std::make_unique<QProcess>();
        QObject::connect(bridge_.get(), &QProcess::readyReadStandardOutput,
                         [this] { out_ += bridge_->readAllStandardOutput(); });
        QObject::connect(bridge_.get(), &QProcess::readyReadStandardError,
                         [this] { err_ += bridge_->readAllStandardError(); });
        bridge_->start(BinDir() + "/varnell-bridge", extra);
    }

    QStringList Lines() const { return SplitLines(out_); }
    int Count(const QString& line) const { return static_cast<int>(Lines().count(line)); }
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
        return ("bridge:\n" + out_ + "\nstderr:\n" + err_ + "\nsim:\n" + sim_->Stdout())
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

    OladProcess olad_;
    std::unique_ptr<OlaTestClient> desk_ = std::make_unique<OlaTestClient>();
    std::unique_ptr<SimProcess> sim_ = std::make_unique<SimProcess>();
    std::unique_ptr<QProcess> bridge_;
    QByteArray out_;
    QByteArray err_;
};

TEST_F(BridgeOla, FramesBecomeTelegramsAndUnchangedSlotsSendNothing) {
    StartBridge();
    ASSERT_TRUE(WaitForCount("ready", 1)) << Log();
    desk_->Send(kInput, Frame(13, {{12, 255}, {13, 128}}));
    ASSERT_TRUE(sim_->WaitForLine("set 1/2/5 (2565) = 50", 10000)) << Log();
    // Channel 12 unchanged, channel 13 down: only the dimmer on 13 hears of it.
    desk_->Send(kInput, Frame(13, {{12, 255}, {13, 0}}));
    ASSERT_TRUE(sim_->WaitForLine("set 1/2/5 (2565) = 0", 10000)) << Log();
    EXPECT_EQ(Sets(), QStringList({"set 1/2/3 (2563) = 100", "set 1/2/4 (2564) = 1",
                                   "set 1/2/5 (2565) = 50", "set 1/2/5 (2565) = 0"}))
        << Log();
    EXPECT_EQ(Lines().filter("SetChannel").size(), 0) << Log();
}

TEST_F(BridgeOla, ValueReportsAppearOnTheFeedbackUniverse) {
    ASSERT_TRUE(desk_->Subscribe(kFeedback));
    StartBridge({"--feedback-universe", QString::number(kFeedback)});
    ASSERT_TRUE(WaitForCount("ready", 1)) << Log();
    sim_->Command("report 1/2/3 50");   // dimmer on 12: 127.49999999999999 -> 127
    sim_->Command("report 1/2/5 100");  // dimmer on 13: 254.99999999999997 -> 255
    const bool arrived = WaitFor(
        [&] {
            desk_->Poll();
            const auto f = desk_->Last(kFeedback);
            return f.size() == 512 && f[11] == 127 && f[12] == 255;
        },
        10000);
    ASSERT_TRUE(arrived) << Log();
    std::vector<std::uint8_t> rest = desk_->Last(kFeedback);
    rest[11] = rest[12] = 0;
    EXPECT_EQ(rest, std::vector<std::uint8_t>(512, 0));
}

TEST_F(BridgeOla, AServerThatDropsAndComesBackGetsTheLevelChangedMeanwhile) {
    StartBridge();
    ASSERT_TRUE(WaitForCount("ready", 1)) << Log();
    desk_->Send(kInput, Frame(13, {{12, 255}}));
    ASSERT_TRUE(sim_->WaitForLine("set 1/2/3 (2563) = 100", 10000)) << Log();
    const quint16 port = sim_->Port();
    sim_.reset();  // the server goes away
    desk_->Send(kInput, Frame(13, {{12, 128}}));
    ASSERT_TRUE(WaitForCount("reconnecting in 1 s", 1)) << Log();
    EXPECT_TRUE(Lines().contains(
        "SetChannel -> error 40006: Wrong protocol or connection state for the requested "
        "transaction or request"))
        << Log();
    sim_ = std::make_unique<SimProcess>();
    ASSERT_TRUE(sim_->StartOnPort(port, {"--echo"})) << sim_->Stderr().toStdString();
    ASSERT_TRUE(sim_->WaitForLine("set 1/2/3 (2563) = 50", 40000)) << Log();
    EXPECT_GE(Count("ready"), 2) << Log();
    // The switch kept its value: the plug-in does not send it again.
    EXPECT_FALSE(Sets().contains("set 1/2/4 (2564) = 1")) << Log();
}

TEST_F(BridgeOla, AServerThatIsNotUpYetIsRetriedWithGrowingWaits) {
    const quint16 port = sim_->Port();
    sim_.reset();
    StartBridge();
    // The failed Enable's message box is answered and printed; the waits double.
    ASSERT_TRUE(WaitForCount("reconnecting in 2 s", 1)) << Log();
    const QStringList lines = Lines();
    const qsizetype first = lines.indexOf("Enable -> False");
    ASSERT_GE(first, 1) << Log();
    EXPECT_TRUE(lines[first - 1].startsWith("MessageBox \"Varnell Output Plugin\"")) << Log();
    EXPECT_EQ(lines.mid(first, 3),
              QStringList({"Enable -> False", "Disable -> True", "reconnecting in 1 s"}))
        << Log();
    desk_->Send(kInput, Frame(12, {{12, 255}}));  // read while nobody listens
    sim_ = std::make_unique<SimProcess>();
    ASSERT_TRUE(sim_->StartOnPort(port, {"--echo"})) << sim_->Stderr().toStdString();
    ASSERT_TRUE(WaitForCount("ready", 1, 40000)) << Log();
    ASSERT_TRUE(sim_->WaitForLine("set 1/2/3 (2563) = 100", 10000)) << Log();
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
    EXPECT_EQ(lines.mid(lines.size() - 2), QStringList({"Disable -> True", "Term -> False"}))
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
    ASSERT_TRUE(WaitForCount("OLA connection lost", 1)) << Log();
    ASSERT_TRUE(olad_.Start()) << olad_.Output().toStdString();
    ASSERT_TRUE(WaitForCount("ready", 2, 40000)) << Log();
    EXPECT_EQ(bridge_->state(), QProcess::Running);
    OlaTestClient desk;
    ASSERT_TRUE(desk.Connect());
    desk.Send(kInput, Frame(13, {{12, 255}}));
    ASSERT_TRUE(sim_->WaitForLine("set 1/2/3 (2563) = 100", 10000)) << Log();
}

}  // namespace
