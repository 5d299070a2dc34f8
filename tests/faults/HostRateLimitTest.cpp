// The telegram rate limit through the real varnell-host and the real module, against a
// loopback server: a level for a device that waits replaces the waiting one, devices leave in
// the order they began to wait, levels waiting at a Disable leave after the next Enable (once
// each, never inside a new delayed-start window), a second Init or the dialog's OK keeps them
// for the devices of the new table (an Init that fails half-way for those of the last complete
// one), the receiver never counts more than the rate in any one second, and a waiting
// telegram the system refuses fails the later calls with 40006 and leaves after Disable and
// Enable. Without the setting (or with 0) every telegram leaves as it always did, and Term
// leaves the key as the file has it.
#include <QElapsedTimer>
#include <QFile>
#include <map>
#include <vector>

#include <gtest/gtest.h>

#include "tests/faults/FaultServer.h"
#include "tests/faults/HostSession.h"
#include "tests/host/HostProcess.h"
#include "tests/support/WaitFor.h"

namespace {

// At one telegram a second, four telegrams take three seconds and more.
constexpr int kArrivalWaitMs = 15000;
// A receiver that handles the first burst late, so that telegrams spaced exactly one second
// apart would be counted within one second; far less than the plug-in's 50 ms margin on the
// window, so that a test process scheduled late on a loaded machine keeps room to spare.
constexpr int kReceiverBusyMs = 10;
const QString kNotConnected =
    "SetChannel -> error 40006: Wrong protocol or connection state for the requested "
    "transaction or request";

class HostRateLimit : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(QFile::exists(HostPath())) << HostPath().toStdString();
        const HostResult registered = RunHost({"register", BuiltModulePath()});
        ASSERT_EQ(registered.exitCode, 0) << registered.errors.toStdString();
        clock_.start();
        server_.onRecord = [this](const QByteArray& record) {
            if (record.startsWith("1|"))
                arrivals_.push_back({record, clock_.elapsed(), clock_.nsecsElapsed()});
        };
    }

    // `devices` dimmers on channels 1, 2, ... (group addresses 4097, 4098, ...), and the rate.
    void Store(const QByteArray& rate, int devices = 3, bool delayedStart = false) {
        const QByteArray s = "store set App Plugins\\Varnell.out ";
        QByteArray script = s + "Server 127.0.0.1\n" + s + "Port " +
                            QByteArray::number(server_.Port()) + "\n" + s + "DelayedStart " +
                            (delayedStart ? "True" : "False") + "\n" + s + "EntryCount " +
                            QByteArray::number(devices) + "\n";
        for (int k = 1; k <= devices; ++k) {
            const QByteArray n = QByteArray::number(k);
            script += s + "EntryGroupAddress_" + n + " " + QByteArray::number(4096 + k) + "\n" + s +
                      "EntryDMXAddress_" + n + " " + n + "\n";
        }
        if (!rate.isNull())
            script += s + "MaxTelegramsPerSecond " + rate + "\n";
        const HostResult stored = RunHost({"run"}, script);
        ASSERT_EQ(stored.exitCode, 0) << stored.errors.toStdString();
    }

    // The telegrams received, once there are at least n.
    QList<QByteArray> Telegrams(qsizetype n) {
        WaitFor([&] { return static_cast<qsizetype>(arrivals_.size()) >= n; }, kArrivalWaitMs);
        QList<QByteArray> telegrams;
        for (const Arrival& a : arrivals_)
            telegrams << a.telegram;
        return telegrams;
    }

    // "set 1 LEVEL\nset 2 LEVEL\n..." for channels first..last.
    static QByteArray SetAll(int first, int last, int level) {
        QByteArray commands;
        for (int channel = first; channel <= last; ++channel)
            commands +=
                "set " + QByteArray::number(channel) + " " + QByteArray::number(level) + "\n";
        return commands;
    }
    // "1|GA|value" for the dimmers on channels first..last.
    static QList<QByteArray> Expected(int first, int last, int value) {
        QList<QByteArray> telegrams;
        for (int channel = first; channel <= last; ++channel)
            telegrams << "1|" + QByteArray::number(4096 + channel) + "|" +
                             QByteArray::number(value);
        return telegrams;
    }

    struct Arrival {
        QByteArray telegram;
        qint64 atMs;
        qint64 atNs;
    };
    FaultServer server_;
    QElapsedTimer clock_;
    std::vector<Arrival> arrivals_;
};

TEST_F(HostRateLimit, LatestValueWinsAndDevicesLeaveInTheOrderTheyBeganToWait) {
    Store("1");
    HostSession host;
    EXPECT_EQ(host.Do("init App Varnell.out"), QStringList{"Init -> False"});
    EXPECT_EQ(host.Do("enable"), QStringList{"Enable -> True"});
    // 1 leaves at once; 2, then 3, then 1 wait; 2's newer level replaces its waiting one.
    EXPECT_EQ(host.Do("set 1 255\nset 2 255\nset 3 255\nset 2 0\nset 1 0\nset 1 0", 6),
              QStringList(6, "SetChannel -> True"));
    EXPECT_EQ(Telegrams(4),
              (QList<QByteArray>{"1|4097|100", "1|4098|0", "1|4099|100", "1|4097|0"}));
    ASSERT_EQ(arrivals_.size(), 4u);
    for (std::size_t i = 1; i < arrivals_.size(); ++i) {
        // One a second; the loopback's delay may shorten a gap by a little, never by half.
        EXPECT_GE(arrivals_[i].atMs - arrivals_[i - 1].atMs, 500) << i;
    }
    EXPECT_EQ(host.Do("term"), QStringList{"Term -> False"});
    EXPECT_EQ(host.Finish(), 0) << host.Errors().toStdString();
}

// A level SetChannel accepted is not lost at Disable: what waits leaves after the next Enable,
// once per device, in the order the devices began to wait, without the host sending it again.
TEST_F(HostRateLimit, LevelsWaitingAtDisableLeaveAfterTheNextEnable) {
    Store("1");
    HostSession host;
    EXPECT_EQ(host.Do("init App Varnell.out"), QStringList{"Init -> False"});
    EXPECT_EQ(host.Do("enable"), QStringList{"Enable -> True"});
    EXPECT_EQ(host.Do("set 1 255\nset 2 255", 2), QStringList(2, "SetChannel -> True"));
    EXPECT_EQ(host.Do("disable"), QStringList{"Disable -> True"});
    EXPECT_EQ(host.Do("enable"), QStringList{"Enable -> True"});
    EXPECT_EQ(server_.Connections(), 2);
    // 2 still waits with its level; 1's new level waits behind it; 2's same level is no news.
    EXPECT_EQ(host.Do("set 1 0\nset 2 255", 2), QStringList(2, "SetChannel -> True"));
    EXPECT_EQ(Telegrams(3), (QList<QByteArray>{"1|4097|100", "1|4098|100", "1|4097|0"}));
    EXPECT_EQ(host.Do("term"), QStringList{"Term -> False"});
    EXPECT_EQ(host.Finish(), 0) << host.Errors().toStdString();
    EXPECT_EQ(arrivals_.size(), 3u);
}

// As a desk holding still sees it: 20 devices at 5 a second, every channel at full, Disable,
// Enable, and nothing more from the host. Every device reaches 100, once.
TEST_F(HostRateLimit, EveryDeviceGetsItsLevelAfterDisableAndEnableWhileTheDeskHoldsStill) {
    Store("5", 20);
    HostSession host;
    EXPECT_EQ(host.Do("init App Varnell.out"), QStringList{"Init -> False"});
    EXPECT_EQ(host.Do("enable"), QStringList{"Enable -> True"});
    EXPECT_EQ(host.Do(SetAll(1, 20, 255), 20), QStringList(20, "SetChannel -> True"));
    EXPECT_EQ(host.Do("disable"), QStringList{"Disable -> True"});
    EXPECT_EQ(host.Do("enable"), QStringList{"Enable -> True"});
    EXPECT_EQ(Telegrams(20), Expected(1, 20, 100));
    EXPECT_EQ(host.Do("wait 1200\nterm", 1), QStringList{"Term -> False"});  // nothing more
    EXPECT_EQ(host.Finish(), 0) << host.Errors().toStdString();
    EXPECT_EQ(arrivals_.size(), 20u);
}

// A second Init replaces the table: a waiting level is for the device the new table has at
// that address and type, and the newer level replaces it, so no stale 100 goes out; a device
// the new table no longer has gets nothing.
TEST_F(HostRateLimit,
       ASecondInitKeepsWaitingLevelsForTheNewTablesDevicesAndNewerLevelsReplaceThem) {
    Store("5", 20);
    HostSession host;
    EXPECT_EQ(host.Do("init App Varnell.out"), QStringList{"Init -> False"});
    EXPECT_EQ(host.Do("enable"), QStringList{"Enable -> True"});
    EXPECT_EQ(host.Do(SetAll(1, 20, 255), 20), QStringList(20, "SetChannel -> True"));
    // The same session shrinks the stored table (no answer) and loads it again at once, well
    // inside the second in which only the first five may leave.
    EXPECT_EQ(host.Do("store set App Plugins\\Varnell.out EntryCount 19\ninit App Varnell.out"),
              QStringList{"Init -> False"});
    EXPECT_EQ(host.Do(SetAll(1, 20, 0), 20), QStringList(20, "SetChannel -> True"));
    EXPECT_EQ(Telegrams(24), Expected(1, 5, 100) + Expected(6, 19, 0) + Expected(1, 5, 0));
    EXPECT_EQ(host.Do("wait 1200\nterm", 1), QStringList{"Term -> False"});  // nothing more
    EXPECT_EQ(host.Finish(), 0) << host.Errors().toStdString();
    EXPECT_EQ(arrivals_.size(), 24u);
}

// An Init that fails on a damaged stored value leaves a half-read table, which sends nothing:
// the levels already waiting still leave, for their devices as the last complete table had
// them.
TEST_F(HostRateLimit, LevelsWaitingWhenAnInitFailsStillLeave) {
    Store("1");
    HostSession host;
    EXPECT_EQ(host.Do("init App Varnell.out"), QStringList{"Init -> False"});
    EXPECT_EQ(host.Do("enable"), QStringList{"Enable -> True"});
    EXPECT_EQ(host.Do(SetAll(1, 3, 255), 3), QStringList(3, "SetChannel -> True"));
    const QStringList failed =
        host.Do("store set App Plugins\\Varnell.out EntryGroupAddress_2 abc\ninit App Varnell.out");
    ASSERT_EQ(failed.size(), 1);
    EXPECT_TRUE(failed[0].startsWith("Init -> error 13")) << failed[0].toStdString();
    EXPECT_EQ(Telegrams(3), Expected(1, 3, 100));
    EXPECT_EQ(host.Do("term"), QStringList{"Term -> False"});
    EXPECT_EQ(host.Finish(), 0) << host.Errors().toStdString();
}

// The dialog's OK replaces the table with the dialog's copy: the waiting levels stay for the
// copy's devices, and the newer levels replace them (no stale 100 before the 0).
TEST_F(HostRateLimit, TheDialogsOkKeepsWaitingLevelsAndNewerLevelsReplaceThem) {
    Store("5", 20);
    HostSession host;
    EXPECT_EQ(host.Do("init App Varnell.out"), QStringList{"Init -> False"});
    EXPECT_EQ(host.Do("enable"), QStringList{"Enable -> True"});
    EXPECT_EQ(host.Do(SetAll(1, 20, 255) + "configure ok", 21),
              QStringList(20, "SetChannel -> True") << "Configure -> False");
    EXPECT_EQ(host.Do(SetAll(1, 20, 0), 20), QStringList(20, "SetChannel -> True"));
    EXPECT_EQ(Telegrams(25), Expected(1, 5, 100) + Expected(6, 20, 0) + Expected(1, 5, 0));
    EXPECT_EQ(host.Do("wait 1200\nterm", 1), QStringList{"Term -> False"});  // nothing more
    EXPECT_EQ(host.Finish(), 0) << host.Errors().toStdString();
    EXPECT_EQ(arrivals_.size(), 25u);
}

// With DelayedStart on, a second Enable on the standing connection starts a new window in
// which SetChannel answers False: the levels already waiting do not leave inside it either.
TEST_F(HostRateLimit, NothingWaitingLeavesInsideANewDelayedStartWindow) {
    Store("1", 3, true);
    HostSession host;
    EXPECT_EQ(host.Do("init App Varnell.out"), QStringList{"Init -> False"});
    EXPECT_EQ(host.Do("enable"), QStringList{"Enable -> True"});
    EXPECT_EQ(host.Do("wait 5100\n" + SetAll(1, 3, 255), 3), QStringList(3, "SetChannel -> True"));
    EXPECT_EQ(host.Do("enable"), QStringList{"Enable -> True"});
    const qint64 enabledMs = clock_.elapsed();
    EXPECT_EQ(server_.Connections(), 1);
    EXPECT_EQ(host.Do("set 3 0"), QStringList{"SetChannel -> False"});
    EXPECT_EQ(Telegrams(3), Expected(1, 3, 100));
    ASSERT_EQ(arrivals_.size(), 3u);
    // The answer reached the test a little after the window began.
    EXPECT_GE(arrivals_[1].atMs - enabledMs, 4900);
    EXPECT_EQ(host.Do("term"), QStringList{"Term -> False"});
    EXPECT_EQ(host.Finish(), 0) << host.Errors().toStdString();
}

// What the bus sees: at the receiver, no one-second window holds more than R telegrams, also
// where whole bursts of R wait for the window and the receiver, busy for a moment when the
// first burst comes, handles it a little late (a gateway does not read the instant bytes
// arrive).
struct ReceiverCase {
    const char* rate;
    int devices;
};

class HostRateAtTheReceiver : public HostRateLimit,
                              public ::testing::WithParamInterface<ReceiverCase> {};

TEST_P(HostRateAtTheReceiver, NoOneSecondWindowCountsMoreThanTheRate) {
    const int rate = QByteArray(GetParam().rate).toInt();
    const int devices = GetParam().devices;
    Store(GetParam().rate, devices);
    HostSession host;
    EXPECT_EQ(host.Do("init App Varnell.out"), QStringList{"Init -> False"});
    EXPECT_EQ(host.Do("enable"), QStringList{"Enable -> True"});
    server_.BusyFor(kReceiverBusyMs);
    EXPECT_EQ(host.Do(SetAll(1, devices, 255), devices),
              QStringList(devices, "SetChannel -> True"));
    EXPECT_EQ(Telegrams(devices), Expected(1, devices, 100));
    ASSERT_EQ(arrivals_.size(), static_cast<std::size_t>(devices));
    for (std::size_t i = 0; i + rate < arrivals_.size(); ++i) {
        // The telegram R places later arrived a full second or more after this one.
        EXPECT_GE(arrivals_[i + rate].atNs - arrivals_[i].atNs, 1'000'000'000)
            << "telegrams " << i << " and " << i + rate;
    }
    EXPECT_EQ(host.Do("term"), QStringList{"Term -> False"});
    EXPECT_EQ(host.Finish(), 0) << host.Errors().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Cases, HostRateAtTheReceiver,
                         ::testing::Values(ReceiverCase{"1", 4}, ReceiverCase{"5", 20}));

// The server resets the connection while a telegram waits: when its turn comes the system
// refuses it, the connection counts as gone, and every later call with a telegram to send
// fails with 40006 until Disable and Enable; the refused level then goes out again.
TEST_F(HostRateLimit, AWaitingTelegramTheSystemRefusesFailsLaterCallsAndIsSentAgain) {
    Store("1");
    HostSession host;
    EXPECT_EQ(host.Do("init App Varnell.out"), QStringList{"Init -> False"});
    EXPECT_EQ(host.Do("enable"), QStringList{"Enable -> True"});
    EXPECT_EQ(host.Do("set 1 255\nset 2 255", 2), QStringList(2, "SetChannel -> True"));
    ASSERT_EQ(Telegrams(1), QList<QByteArray>{"1|4097|100"});
    server_.Reset();
    // The host waits (processing events) past the waiting telegram's turn.
    EXPECT_EQ(host.Do("wait 1500\nset 3 255", 1), QStringList{kNotConnected});
    EXPECT_EQ(host.Do("set 2 0"), QStringList{kNotConnected});
    EXPECT_EQ(host.Do("disable"), QStringList{"Disable -> True"});
    EXPECT_EQ(host.Do("enable"), QStringList{"Enable -> True"});
    EXPECT_EQ(host.Do("set 2 255"), QStringList{"SetChannel -> True"});
    EXPECT_EQ(Telegrams(2), (QList<QByteArray>{"1|4097|100", "1|4098|100"}));
    EXPECT_EQ(host.Do("term"), QStringList{"Term -> False"});
    EXPECT_EQ(host.Finish(), 0) << host.Errors().toStdString();
}

struct UnlimitedCase {
    const char* what;
    QByteArray stored;  // null: the key is absent
};

class HostWithoutRateLimit : public HostRateLimit,
                             public ::testing::WithParamInterface<UnlimitedCase> {};

TEST_P(HostWithoutRateLimit, EveryTelegramLeavesAtOnceAndTermLeavesTheKeyAsItWas) {
    Store(GetParam().stored);
    HostSession host;
    EXPECT_EQ(host.Do("init App Varnell.out"), QStringList{"Init -> False"});
    EXPECT_EQ(host.Do("enable"), QStringList{"Enable -> True"});
    QByteArray commands;
    QList<QByteArray> expected;
    for (int level = 0; level < 100; ++level) {
        const int channel = level % 3 + 1;
        commands += "set " + QByteArray::number(channel) + " " + QByteArray::number(level) + "\n";
        expected << "1|" + QByteArray::number(4096 + channel) + "|" +
                        QByteArray::number((200 * level + 255) / 510);
    }
    // Repeated percentages are filtered per device: keep the first of each run.
    QList<QByteArray> filtered;
    std::map<QByteArray, QByteArray> last;
    for (const QByteArray& t : expected) {
        const QByteArray ga = t.split('|').at(1);
        if (last[ga] != t)
            filtered << t;
        last[ga] = t;
    }
    EXPECT_EQ(host.Do(commands, 100), QStringList(100, "SetChannel -> True"));
    EXPECT_EQ(Telegrams(filtered.size()), filtered) << GetParam().what;
    EXPECT_EQ(host.Do("term"), QStringList{"Term -> False"});
    EXPECT_EQ(host.Finish(), 0) << host.Errors().toStdString();
    const HostResult stored =
        RunHost({"run"}, "store get App Plugins\\Varnell.out MaxTelegramsPerSecond\n");
    EXPECT_EQ(stored.lines, QStringList{GetParam().stored.isNull()
                                            ? QString("absent")
                                            : "\"" + QString::fromUtf8(GetParam().stored) + "\""})
        << GetParam().what;
}

INSTANTIATE_TEST_SUITE_P(Cases, HostWithoutRateLimit,
                         ::testing::Values(UnlimitedCase{"absent", QByteArray()},
                                           UnlimitedCase{"zero", "0"},
                                           UnlimitedCase{"a fraction that reads as zero", "0.4"}));

}  // namespace
