// The real varnell-sim program over loopback TCP: login, ping, set values, value reports on
// command, echo, robustness against malformed input and the console commands.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "tests/sim/SimHarness.h"
#include "tests/support/WaitFor.h"

namespace {

const QByteArray kPing("99||\0", 5);

QByteArray Rec(const char* text) {
    return QByteArray(text) + '\0';
}

class SimProgramTest : public ::testing::Test {
  protected:
    // Starts the program and connects one client that sends `login`.
    void StartAndLogin(const QStringList& args, const QByteArray& login,
                       const QByteArray& loginLine = "login accepted") {
        ASSERT_TRUE(sim_.Start(args)) << sim_.Stdout().constData() << sim_.Stderr().constData();
        ASSERT_TRUE(client_.Connect(sim_.Port()));
        client_.Send(login + '\0');
        ASSERT_TRUE(sim_.WaitForLine(loginLine)) << sim_.Stdout().constData();
    }

    // Pings and expects exactly the ping reply back.
    void ExpectPingAnswered(SimClient& client) {
        client.ClearReceived();
        client.Send(kPing);
        ASSERT_TRUE(client.WaitForBytes(kPing.size())) << sim_.Stdout().constData();
        ProcessEventsFor(50);
        EXPECT_EQ(client.Received(), kPing);
    }

    SimProcess sim_;
    SimClient client_;
};

struct LoginCase {
    QStringList args;
    QByteArray login;
    bool accepted;
};

TEST_F(SimProgramTest, AnswersPingsOnlyAfterAMatchingLogin) {
    const LoginCase cases[] = {
        {{}, "anything", true},
        {{}, "", true},
        {{"--password", "s3cret"}, "s3cret", true},
        {{"--password", "s3cret"}, "wrong-pw", false},
        {{"--password", "s3cret"}, "s3cret ", false},
        {{"--password", "s3cret"}, "", false},
        {{"--password", ""}, "", true},
        {{"--password", ""}, "x", false},
        {{"--password", "gr\xc3\xbcn"}, "gr\xc3\xbcn", true},
    };
    for (const LoginCase& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString() + " / login \"" + c.login.toStdString() + "\"");
        SimProcess sim;
        ASSERT_TRUE(sim.Start(c.args));
        SimClient client;
        ASSERT_TRUE(client.Connect(sim.Port()));
        client.Send(c.login + '\0' + kPing);
        if (c.accepted) {
            ASSERT_TRUE(client.WaitForBytes(kPing.size()));
            ProcessEventsFor(50);
            EXPECT_EQ(client.Received(), kPing);
            EXPECT_TRUE(sim.WaitForLine("login accepted"));
            EXPECT_TRUE(sim.WaitForLine("ping"));
        } else {
            // The server has handled the ping once it says so; nothing may follow.
            ASSERT_TRUE(sim.WaitForLine("ping (ignored: login rejected)"))
                << sim.Stdout().constData();
            EXPECT_TRUE(sim.WaitForLine("login rejected"));
            ProcessEventsFor(200);
            EXPECT_EQ(client.Received(), QByteArray());
            EXPECT_EQ(client.Socket().state(), QAbstractSocket::ConnectedState);
        }
        if (!c.login.isEmpty()) {
            EXPECT_FALSE(sim.Stdout().contains(c.login)) << "the login text is never printed";
        }
    }
}

TEST_F(SimProgramTest, PrintsAndKeepsSetValues) {
    ASSERT_NO_FATAL_FAILURE(StartAndLogin({}, "pw"));
    client_.Send(Rec("1|2563|100") + Rec("1|2564|1") + Rec("1|-1533|-4") + Rec("1|2563|50\r\n"));
    EXPECT_TRUE(sim_.WaitForLine("set 1/2/3 (2563) = 100"));
    EXPECT_TRUE(sim_.WaitForLine("set 1/2/4 (2564) = 1"));
    EXPECT_TRUE(sim_.WaitForLine("set 0/-5/-253 (-1533) = -4"));
    ASSERT_TRUE(sim_.WaitForLine("set 1/2/3 (2563) = 50")) << sim_.Stdout().constData();

    sim_.Command("values");
    ASSERT_TRUE(sim_.WaitForLine("value 1/2/4 (2564) = 1")) << sim_.Stdout().constData();
    const QList<QByteArray> lines = sim_.Lines();
    const QList<QByteArray> expected = {"value 0/-5/-253 (-1533) = -4", "value 1/2/3 (2563) = 50",
                                        "value 1/2/4 (2564) = 1"};
    const qsizetype first = lines.indexOf(expected[0]);
    ASSERT_GE(first, 0) << sim_.Stdout().constData();
    EXPECT_EQ(lines.mid(first, 3), expected);
    // Without echo nothing goes back to the client.
    EXPECT_EQ(client_.Received(), QByteArray());
}

TEST_F(SimProgramTest, ValuesFromARejectedClientAreNotKept) {
    ASSERT_NO_FATAL_FAILURE(StartAndLogin({"--password", "pw"}, "nope", "login rejected"));
    client_.Send(Rec("1|2563|100"));
    ASSERT_TRUE(sim_.WaitForLine("set 1/2/3 (2563) = 100 (ignored: login rejected)"));
    sim_.Command("values");
    EXPECT_TRUE(sim_.WaitForLine("no values"));
}

TEST_F(SimProgramTest, ReportAndRawReachEveryLoggedInClientAsExactBytes) {
    ASSERT_NO_FATAL_FAILURE(StartAndLogin({"--password", "pw"}, "pw"));
    SimClient second;
    ASSERT_TRUE(second.Connect(sim_.Port()));
    second.Send(Rec("pw"));
    SimClient rejected;
    ASSERT_TRUE(rejected.Connect(sim_.Port()));
    rejected.Send(Rec("bad"));
    ASSERT_TRUE(sim_.WaitForLine("login rejected"));
    ASSERT_TRUE(WaitFor([&] { return sim_.Stdout().count("login accepted") == 2; }));

    sim_.Command("report 1/2/3 50");
    sim_.Command("report 2564 -1");
    sim_.Command("raw 2|2563|7\\r\\n");
    sim_.Command("raw a\\x00b\\\\\\\"\\t\\xFF");
    sim_.Command("raw");
    const QByteArray expected = Rec("1|2563|50") + Rec("1|2564|-1") + Rec("2|2563|7\r\n") +
                                QByteArray("a\0b\\\"\t\xff\0", 8) + QByteArray(1, '\0');
    for (SimClient* client : {&client_, &second}) {
        ASSERT_TRUE(client->WaitForBytes(expected.size()));
    }
    ASSERT_TRUE(sim_.WaitForLine("sent \"\" to 2 clients"));
    EXPECT_TRUE(sim_.WaitForLine("sent \"1|2563|50\" to 2 clients"));
    EXPECT_TRUE(sim_.WaitForLine("sent \"a\\x00b\\\\\\\"\\t\\xFF\" to 2 clients"));
    ProcessEventsFor(50);
    EXPECT_EQ(client_.Received(), expected);
    EXPECT_EQ(second.Received(), expected);
    EXPECT_EQ(rejected.Received(), QByteArray());
}

TEST_F(SimProgramTest, EchoSendsEachSetValueBackToItsSender) {
    ASSERT_NO_FATAL_FAILURE(StartAndLogin({"--echo"}, ""));
    SimClient other;
    ASSERT_TRUE(other.Connect(sim_.Port()));
    other.Send(Rec(""));
    client_.Send(Rec("1|2563|100") + Rec("1|0002564|-0"));
    const QByteArray expected = Rec("1|2563|100") + Rec("1|2564|0");
    ASSERT_TRUE(client_.WaitForBytes(expected.size()));
    ASSERT_TRUE(sim_.WaitForLine("set 1/2/4 (2564) = 0"));
    ProcessEventsFor(100);
    EXPECT_EQ(client_.Received(), expected);
    EXPECT_EQ(other.Received(), QByteArray());
}

TEST_F(SimProgramTest, MalformedRecordsAreReportedAndTheServerGoesOn) {
    ASSERT_NO_FATAL_FAILURE(StartAndLogin({}, "pw"));
    const std::pair<QByteArray, QByteArray> cases[] = {
        {Rec("1|abc|5"), "record \"1|abc|5\" (ignored: group address is not an integer)"},
        {Rec("1|2563|5.5"), "record \"1|2563|5.5\" (ignored: value is not an integer)"},
        {Rec("1|99999999999999999999999|5"),
         "record \"1|99999999999999999999999|5\" (ignored: group address is out of the 32-bit "
         "range)"},
        {Rec("1|2563|2147483648"),
         "record \"1|2563|2147483648\" (ignored: value is out of the 32-bit range)"},
        {Rec("1|2563"), "record \"1|2563\" (ignored: a set value has 3 fields, this has 2)"},
        {Rec("1|1|2|3"), "record \"1|1|2|3\" (ignored: a set value has 3 fields, this has 4)"},
        {Rec("99"), "record \"99\""},
        {Rec("X|Y"), "record \"X|Y\""},
        {Rec(""), "record \"\""},
        {Rec("\x01\x02\xff\xfe\t\"\\"), "record \"\\x01\\x02\\xFF\\xFE\\t\\\"\\\\\""},
    };
    for (const auto& [bytes, line] : cases) {
        client_.Send(bytes);
        EXPECT_TRUE(sim_.WaitForLine(line)) << line.constData() << "\n"
                                            << sim_.Stdout().constData();
    }
    ASSERT_NO_FATAL_FAILURE(ExpectPingAnswered(client_));
    EXPECT_TRUE(sim_.Running());
}

TEST_F(SimProgramTest, OverLongRecordIsDroppedAndTheServerGoesOn) {
    ASSERT_NO_FATAL_FAILURE(StartAndLogin({}, "pw"));
    // 200 KiB without a NUL, then its end, then a ping and a set value.
    const QByteArray junk(200 * 1024, 'x');
    client_.Send(junk);
    ASSERT_TRUE(sim_.WaitForLine("dropping over-long record (more than 65536 bytes without NUL)"));
    client_.Send(QByteArray(1, '\0') + kPing);
    ASSERT_TRUE(client_.WaitForBytes(kPing.size()));
    EXPECT_TRUE(sim_.WaitForLine("over-long record dropped (204800 bytes)"));
    EXPECT_EQ(client_.Received(), kPing);
    client_.Send(Rec("1|2563|1"));
    EXPECT_TRUE(sim_.WaitForLine("set 1/2/3 (2563) = 1"));
    // The junk is never printed.
    EXPECT_FALSE(sim_.Stdout().contains(junk.left(1000)));
}

TEST_F(SimProgramTest, RecordAtTheBoundIsKeptAndOneByteMoreIsDropped) {
    ASSERT_NO_FATAL_FAILURE(StartAndLogin({}, "pw"));
    client_.Send(QByteArray(65536, 'y') + '\0');
    ASSERT_TRUE(sim_.WaitForLine("record \"" + QByteArray(256, 'y') + "\"... (65536 bytes)"));
    client_.Send(QByteArray(65537, 'z') + '\0');
    ASSERT_TRUE(sim_.WaitForLine("over-long record dropped (65537 bytes)"));
    ASSERT_NO_FATAL_FAILURE(ExpectPingAnswered(client_));
}

TEST_F(SimProgramTest, OverLongFirstRecordCountsAsAFailedLogin) {
    ASSERT_TRUE(sim_.Start({"--password", "pw"}));
    ASSERT_TRUE(client_.Connect(sim_.Port()));
    client_.Send(QByteArray(100 * 1024, 'p') + '\0' + kPing);
    ASSERT_TRUE(sim_.WaitForLine("ping (ignored: login rejected)")) << sim_.Stdout().constData();
    EXPECT_TRUE(sim_.WaitForLine("login rejected"));
    ProcessEventsFor(100);
    EXPECT_EQ(client_.Received(), QByteArray());
}

TEST_F(SimProgramTest, RecordsSplitAcrossArrivalsAndClientsComingAndGoing) {
    ASSERT_NO_FATAL_FAILURE(StartAndLogin({}, "pw"));
    client_.Send("1|25");
    ProcessEventsFor(50);
    client_.Send("63|4");
    ProcessEventsFor(50);
    client_.Send(
        QByteArray("2\0"
                   "99|",
                   5));
    ProcessEventsFor(50);
    client_.Send(QByteArray("\0", 1));
    ASSERT_TRUE(client_.WaitForBytes(kPing.size()));
    EXPECT_TRUE(sim_.WaitForLine("set 1/2/3 (2563) = 42"));
    EXPECT_TRUE(sim_.WaitForLine("connected client 1"));

    client_.Socket().disconnectFromHost();
    EXPECT_TRUE(sim_.WaitForLine("disconnected client 1"));
    SimClient next;
    ASSERT_TRUE(next.Connect(sim_.Port()));
    next.Send(Rec("pw"));
    EXPECT_TRUE(sim_.WaitForLine("connected client 2"));
    ASSERT_NO_FATAL_FAILURE(ExpectPingAnswered(next));
}

TEST_F(SimProgramTest, BadCommandsReportAnErrorAndTheServerGoesOn) {
    ASSERT_NO_FATAL_FAILURE(StartAndLogin({}, "pw"));
    const std::pair<QByteArray, QByteArray> cases[] = {
        {"bogus", "error: unknown command \"bogus\""},
        {"report 1/2/3", "error: usage: report GA VALUE"},
        {"report x 1", "error: report: group address part \"x\" is not an integer"},
        {"report 1/2 1", "error: report: group address must be an integer or main/middle/sub"},
        {"report 1/2/3 abc", "error: report: value \"abc\" is not an integer"},
        {"report 1/2/3 99999999999", "error: report: value \"99999999999\" is out of the 32-bit"},
        {"raw a\\q", "error: raw: unknown escape \\q"},
        {"raw a\\x4", "error: raw: \\x needs two hex digits"},
        {"values now", "error: values takes no arguments"},
        {"quit now", "error: quit takes no arguments"},
    };
    for (const auto& [command, start] : cases) {
        sim_.Command(command);
        EXPECT_TRUE(WaitFor([&] {
            return sim_.Stderr().contains("\n" + start) || sim_.Stderr().startsWith(start);
        })) << command.constData()
            << "\n"
            << sim_.Stderr().constData();
    }
    EXPECT_EQ(sim_.Stderr().count('\n'), qsizetype(std::size(cases)));
    sim_.Command("values");
    EXPECT_TRUE(sim_.WaitForLine("no values"));
    EXPECT_EQ(client_.Received(), QByteArray()) << "no malformed command sent anything";
    ASSERT_NO_FATAL_FAILURE(ExpectPingAnswered(client_));
}

TEST_F(SimProgramTest, QuitExitsWithCodeZero) {
    ASSERT_NO_FATAL_FAILURE(StartAndLogin({}, "pw"));
    sim_.Command("quit");
    ASSERT_TRUE(sim_.WaitForExit());
    EXPECT_EQ(sim_.ExitStatus(), QProcess::NormalExit);
    EXPECT_EQ(sim_.ExitCode(), 0);
}

TEST_F(SimProgramTest, EndOfInputStopsOnlyWithExitOnEof) {
    ASSERT_NO_FATAL_FAILURE(StartAndLogin({}, "pw"));
    sim_.CloseInput();
    ProcessEventsFor(200);
    EXPECT_TRUE(sim_.Running());
    ASSERT_NO_FATAL_FAILURE(ExpectPingAnswered(client_));

    SimProcess exiting;
    ASSERT_TRUE(exiting.Start({"--exit-on-eof"}));
    exiting.Command("values");
    exiting.CloseInput();
    ASSERT_TRUE(exiting.WaitForExit());
    EXPECT_EQ(exiting.ExitCode(), 0);
    EXPECT_TRUE(exiting.WaitForLine("no values"));
}

TEST(SimProgramOptionsTest, RefusesBadOptionsWithExitCodeTwo) {
    const QStringList cases[] = {
        {"--port", "65536"}, {"--port", "-1"}, {"--port", "x"}, {"--bogus"}, {"extra"}};
    for (const QStringList& args : cases) {
        SimProcess sim;
        EXPECT_FALSE(sim.Start(args)) << args.join(' ').toStdString();
        ASSERT_TRUE(sim.WaitForExit());
        EXPECT_EQ(sim.ExitCode(), 2) << args.join(' ').toStdString();
        EXPECT_TRUE(sim.Stderr().startsWith("error: ")) << sim.Stderr().constData();
    }
}

// The password is never printed, on any path: a login again on a standing connection (each
// Enable of the plug-in sends one), a record that holds it, a record left unfinished. From
// --password-file (which ps does not show) as from --password, and for a server without a
// password, whose clients' own logins are their passwords.
struct SecretCase {
    const char* name;
    bool fromFile;
    QByteArray fileBytes;  // what the password file holds
};

TEST_F(SimProgramTest, ThePasswordIsNeverPrinted) {
    const QByteArray pw = "s3cret-pw";
    const SecretCase cases[] = {{"--password", false, {}},
                                {"--password-file", true, pw + "\n"},
                                {"--password-file with CR LF", true, pw + "\r\nsecond line\n"},
                                {"--password-file without line break", true, pw},
                                {"no password: the client's login", false, {}}};
    for (const SecretCase& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        QStringList args;
        if (c.fromFile) {
            QFile file(dir.filePath("pw"));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(c.fileBytes);
            file.close();
            args = {"--password-file", file.fileName()};
        } else if (QByteArray(c.name).startsWith("--")) {
            args = {"--password", QString::fromUtf8(pw)};
        }
        SimProcess sim;
        ASSERT_TRUE(sim.Start(args));
        SimClient client;
        ASSERT_TRUE(client.Connect(sim.Port()));
        client.Send(Rec(pw.constData()) + kPing);
        ASSERT_TRUE(client.WaitForBytes(kPing.size())) << sim.Stdout().constData();
        client.Send(Rec(pw.constData()) + kPing + Rec(("1|" + pw + "|1").constData()) +
                    Rec(("x" + pw).constData()) + kPing);
        ASSERT_TRUE(client.WaitForBytes(3 * kPing.size())) << sim.Stdout().constData();
        EXPECT_TRUE(WaitFor([&] { return sim.Stdout().count("login accepted") == 2; }))
            << sim.Stdout().constData();
        client.Send(pw);  // unfinished when the client goes
        client.Socket().disconnectFromHost();
        ASSERT_TRUE(sim.WaitForLine("disconnected client 1")) << sim.Stdout().constData();
        EXPECT_FALSE(sim.Stdout().contains(pw)) << sim.Stdout().constData();
        EXPECT_TRUE(sim.Stdout().contains("not shown: it holds the password"));
    }
}

TEST_F(SimProgramTest, PasswordOptionsAreCheckedBeforeListening) {
    QTemporaryDir dir;
    SimProcess both;
    EXPECT_FALSE(both.Start({"--password", "a", "--password-file", dir.filePath("pw")}));
    ASSERT_TRUE(both.WaitForExit());
    EXPECT_EQ(both.ExitCode(), 2);
    EXPECT_TRUE(both.Stderr().contains("not both")) << both.Stderr().constData();
    SimProcess missing;
    EXPECT_FALSE(missing.Start({"--password-file", dir.filePath("absent")}));
    ASSERT_TRUE(missing.WaitForExit());
    EXPECT_EQ(missing.ExitCode(), 2);
    EXPECT_TRUE(missing.Stderr().contains(dir.filePath("absent").toUtf8()));
}

}  // namespace
