// The telegram rate limit through the real varnell-host and the real module, against a
// loopback server, at one telegram a second: a level for a device that waits replaces the
// waiting one, devices leave in the order they began to wait, a Disable throws the waiting
// telegrams away (their devices send again after Enable, nothing stale reaches the new
// connection), and a waiting telegram the system refuses fails the later calls with 40006
// and does not count as sent. Without the setting (or with 0) every telegram leaves as it
// always did, and Term leaves the key as the file has it.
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
                arrivals_.push_back({record, clock_.elapsed()});
        };
    }

    // Three dimmers on channels 1, 2 and 3 (group addresses 4097 to 4099), and the rate.
    void Store(const QByteArray& rate) {
        const QByteArray s = "store set App Plugins\\Varnell.out ";
        QByteArray script = s + "Server 127.0.0.1\n" + s + "Port " +
                            QByteArray::number(server_.Port()) + "\n" + s + "DelayedStart False\n" +
                            s + "EntryCount 3\n";
        for (int k = 1; k <= 3; ++k) {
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

    struct Arrival {
        QByteArray telegram;
        qint64 atMs;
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

TEST_F(HostRateLimit, DisableThrowsTheWaitingTelegramsAwayAndTheirDevicesSendAgainAfterEnable) {
    Store("1");
    HostSession host;
    EXPECT_EQ(host.Do("init App Varnell.out"), QStringList{"Init -> False"});
    EXPECT_EQ(host.Do("enable"), QStringList{"Enable -> True"});
    EXPECT_EQ(host.Do("set 1 255\nset 2 255", 2), QStringList(2, "SetChannel -> True"));
    EXPECT_EQ(host.Do("disable"), QStringList{"Disable -> True"});
    EXPECT_EQ(host.Do("enable"), QStringList{"Enable -> True"});
    EXPECT_EQ(server_.Connections(), 2);
    // 1 waits for the place its first telegram took; 2's old telegram, had it survived the
    // Disable, would leave before it. 2 forgot its level, so the same level goes out again.
    EXPECT_EQ(host.Do("set 1 0\nset 2 255", 2), QStringList(2, "SetChannel -> True"));
    EXPECT_EQ(Telegrams(3), (QList<QByteArray>{"1|4097|100", "1|4097|0", "1|4098|100"}));
    EXPECT_EQ(host.Do("term"), QStringList{"Term -> False"});
    EXPECT_EQ(host.Finish(), 0) << host.Errors().toStdString();
}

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
