// The bridge's parts without a process: the command line, what a frame hands on, the
// feedback frame's rounding, the retry delay and the output that never blocks.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <QByteArray>
#include <string>
#include <utility>
#include <vector>

#include "link/SocketErrors.h"
#include "tests/support/WaitFor.h"
#include "tools/bridge/Bridge.h"
#include "tools/bridge/BridgeOptions.h"
#include "tools/bridge/DmxFeedbackFrame.h"
#include "tools/bridge/DmxInputFrame.h"
#include "tools/bridge/LineOutput.h"
#include "tools/bridge/RetryDelay.h"
#include "tools/bridge/SendPacer.h"

namespace {

using bridge::OptionsAction;
using Changes = std::vector<std::pair<int, int>>;

TEST(BridgeOptions, DefaultsAndEveryOption) {
    const auto d = bridge::ParseBridgeOptions({});
    ASSERT_EQ(d.action, OptionsAction::Run);
    EXPECT_EQ(d.options.inputUniverse, 1u);
    EXPECT_FALSE(d.options.feedbackUniverse);
    EXPECT_EQ(d.options.app, "Lumetra");
    EXPECT_EQ(d.options.pluginFile, "Varnell.out.so");
    EXPECT_EQ(d.options.olaPort, 9010);
    EXPECT_FALSE(d.options.configure);

    const auto p = bridge::ParseBridgeOptions({"--input-universe", "3", "--feedback-universe=4",
                                               "--app", "My Show", "--plugin-file=V.so",
                                               "--ola-port", "9123", "--configure"});
    ASSERT_EQ(p.action, OptionsAction::Run) << p.error;
    EXPECT_EQ(p.options.inputUniverse, 3u);
    EXPECT_EQ(p.options.feedbackUniverse, 4u);
    EXPECT_EQ(p.options.app, "My Show");
    EXPECT_EQ(p.options.pluginFile, "V.so");
    EXPECT_EQ(p.options.olaPort, 9123);
    EXPECT_TRUE(p.options.configure);

    EXPECT_EQ(bridge::ParseBridgeOptions({"--help"}).action, OptionsAction::Help);
    EXPECT_EQ(bridge::ParseBridgeOptions({"--version"}).action, OptionsAction::Version);
    EXPECT_FALSE(p.options.secondInputUniverse);
    EXPECT_FALSE(p.options.secondFeedbackUniverse);
}

TEST(BridgeOptions, SecondUniversesCarryChannels513To1024) {
    const auto p =
        bridge::ParseBridgeOptions({"--input-universe", "1,2", "--feedback-universe=3,4294967295"});
    ASSERT_EQ(p.action, OptionsAction::Run) << p.error;
    EXPECT_EQ(p.options.inputUniverse, 1u);
    EXPECT_EQ(p.options.secondInputUniverse, 2u);
    EXPECT_EQ(p.options.feedbackUniverse, 3u);
    EXPECT_EQ(p.options.secondFeedbackUniverse, 4294967295u);

    // Either list may have one universe while the other has two.
    const auto q = bridge::ParseBridgeOptions({"--input-universe=0", "--feedback-universe", "7,8"});
    ASSERT_EQ(q.action, OptionsAction::Run) << q.error;
    EXPECT_EQ(q.options.inputUniverse, 0u);
    EXPECT_FALSE(q.options.secondInputUniverse);
    EXPECT_EQ(q.options.secondFeedbackUniverse, 8u);
}

TEST(BridgeOptions, BadCommandLinesAreRejected) {
    const std::vector<std::vector<std::string>> bad = {
        {"--input-universe"},
        {"--input-universe", "-1"},
        {"--input-universe", "1x"},
        {"--input-universe", " 1"},
        {"--input-universe", "4294967296"},
        {"--ola-port", "0"},
        {"--ola-port", "65536"},
        {"--ola-port", "+80"},
        {"--app", ""},
        {"--bogus"},
        {"extra"},
        {"-h"},
        {"--configure=yes"},
        {"--app", "A", "--app", "B"},
        {"--feedback-universe", "1"},  // the universe the bridge reads
        // Two universes: plain decimal on both sides of one comma.
        {"--input-universe", "1,"},
        {"--input-universe", ",2"},
        {"--input-universe", "1,2,3"},
        {"--input-universe", "1, 2"},
        {"--input-universe", "1;2"},
        {"--feedback-universe", "3,4294967296"},
        // A universe named twice, wherever.
        {"--input-universe", "4,4"},
        {"--input-universe", "4,5", "--feedback-universe", "5"},
        {"--input-universe", "4,5", "--feedback-universe", "6,4"},
        {"--feedback-universe", "6,6"},
        {"--feedback-universe", "2,1"},  // the default input universe
    };
    for (const auto& args : bad) {
        const auto parsed = bridge::ParseBridgeOptions(args);
        EXPECT_EQ(parsed.action, OptionsAction::Bad) << args[0] << " " << args.back();
        EXPECT_FALSE(parsed.error.empty());
    }
}

Changes HandOn(bridge::DmxInputFrame& frame,
               bridge::DmxInputFrame::Outcome outcome = bridge::DmxInputFrame::Outcome::Done) {
    Changes changes;
    frame.HandOn([&](int channel, int level) {
        changes.emplace_back(channel, level);
        return outcome;
    });
    return changes;
}

TEST(DmxInputFrame, FirstFrameHandsOnEverySlotThenOnlyChanges) {
    bridge::DmxInputFrame frame;
    const std::uint8_t first[] = {0, 10, 20};
    frame.Receive(first);
    EXPECT_EQ(HandOn(frame), (Changes{{1, 0}, {2, 10}, {3, 20}}));
    frame.Receive(first);
    EXPECT_TRUE(HandOn(frame).empty());
    const std::uint8_t second[] = {0, 11, 20};
    frame.Receive(second);
    EXPECT_EQ(HandOn(frame), (Changes{{2, 11}}));
}

TEST(DmxInputFrame, SlotsBeyondAShortFrameAreUntouchedAndResendAllRepeatsThem) {
    bridge::DmxInputFrame frame;
    const std::uint8_t full[] = {1, 2, 3, 4};
    frame.Receive(full);
    HandOn(frame);
    const std::uint8_t shorter[] = {9};
    frame.Receive(shorter);
    EXPECT_EQ(HandOn(frame), (Changes{{1, 9}}));
    frame.ResendAll();
    EXPECT_TRUE(frame.Pending());
    EXPECT_EQ(HandOn(frame), (Changes{{1, 9}, {2, 2}, {3, 3}, {4, 4}}));
}

TEST(DmxInputFrame, FramesWhileBusyKeepOnlyTheLatestLevels) {
    bridge::DmxInputFrame frame;
    const std::uint8_t a[] = {5, 5};
    const std::uint8_t b[] = {6, 5};
    const std::uint8_t c[] = {7, 5};
    frame.Receive(a);
    HandOn(frame);
    frame.Receive(b);
    frame.Receive(c);
    EXPECT_EQ(HandOn(frame), (Changes{{1, 7}}));
}

TEST(DmxInputFrame, RetriedSlotsAreOfferedAgainAndStopLeavesTheRestPending) {
    bridge::DmxInputFrame frame;
    const std::uint8_t levels[] = {1, 2, 3};
    frame.Receive(levels);
    EXPECT_EQ(HandOn(frame, bridge::DmxInputFrame::Outcome::Retry),
              (Changes{{1, 1}, {2, 2}, {3, 3}}));
    frame.Receive(levels);  // the same frame again: the held-back slots come again
    Changes first;
    frame.HandOn([&](int channel, int level) {
        first.emplace_back(channel, level);
        return bridge::DmxInputFrame::Outcome::Stop;
    });
    EXPECT_EQ(first, (Changes{{1, 1}}));
    EXPECT_TRUE(frame.Pending());
    EXPECT_EQ(HandOn(frame), (Changes{{2, 2}, {3, 3}}));
}

TEST(DmxInputFrame, ASlotTakenLaterWaitsWithTheRestAndComesFirstNextTime) {
    bridge::DmxInputFrame frame;
    const std::uint8_t levels[] = {1, 2, 3, 4};
    frame.Receive(levels);
    Changes offered;
    frame.HandOn([&](int channel, int level) {
        offered.emplace_back(channel, level);
        return channel == 2 ? bridge::DmxInputFrame::Outcome::Later
                            : bridge::DmxInputFrame::Outcome::Done;
    });
    EXPECT_EQ(offered, (Changes{{1, 1}, {2, 2}}));
    EXPECT_TRUE(frame.Pending());  // no new frame needed
    EXPECT_EQ(HandOn(frame), (Changes{{2, 2}, {3, 3}, {4, 4}}));
    // Meanwhile a newer level replaces the one that waited: only the newest goes.
    frame.HandOn([&](int, int) { return bridge::DmxInputFrame::Outcome::Later; });
    const std::uint8_t newer[] = {1, 9, 3, 4};
    EXPECT_FALSE(frame.Pending());  // nothing changed since: nothing waits
    frame.Receive(newer);
    EXPECT_EQ(HandOn(frame), (Changes{{2, 9}}));
}

TEST(DmxInputFrame, HeldBackSlotsAreOfferedAgainWithoutANewFrame) {
    bridge::DmxInputFrame frame;
    const std::uint8_t levels[] = {5, 6};
    frame.Receive(levels);
    EXPECT_EQ(HandOn(frame, bridge::DmxInputFrame::Outcome::Retry), (Changes{{1, 5}, {2, 6}}));
    EXPECT_FALSE(frame.Pending());
    frame.OfferAgain();
    EXPECT_TRUE(frame.Pending());
    EXPECT_EQ(HandOn(frame), (Changes{{1, 5}, {2, 6}}));
    frame.OfferAgain();  // taken now: nothing to offer
    EXPECT_TRUE(HandOn(frame).empty());
}

TEST(DmxInputFrame, TheSecondUniverseHandsOnChannels513To1024) {
    bridge::DmxInputFrame frame;
    std::vector<std::uint8_t> levels(512, 0);
    levels[0] = 10;
    levels[187] = 77;  // channel 700
    levels[511] = 255;
    frame.Receive(levels);
    Changes changes;
    frame.HandOn(
        [&](int channel, int level) {
            if (level != 0)
                changes.emplace_back(channel, level);
            return bridge::DmxInputFrame::Outcome::Done;
        },
        513);
    EXPECT_EQ(changes, (Changes{{513, 10}, {700, 77}, {1024, 255}}));
}

TEST(DmxInputFrame, LongFramesAreCutAt512Slots) {
    bridge::DmxInputFrame frame;
    std::vector<std::uint8_t> levels(600, 1);
    frame.Receive(levels);
    EXPECT_EQ(HandOn(frame).size(), 512u);
}

TEST(DmxFeedbackFrame, RoundsClampsAndIgnoresChannelsOutOfRange) {
    struct Case {
        std::int32_t channel;
        double level;
        int slot;  // -1: ignored
        int expected;
    };
    const Case cases[] = {
        {12, 127.49999999999999, 11, 127},
        {12, 254.99999999999997, 11, 255},
        // Halfway goes away from zero: 30 % comes back as 76.5 and so as 77, the level
        // (77) that made it 30 %; likewise 70 % from 179.
        {1, 25.5, 0, 26},
        {1, 26.5, 0, 27},
        {1, 255.0 / 100.0 * 30, 0, 77},
        {1, 255.0 / 100.0 * 70, 0, 179},
        {1, 0.5, 0, 1},
        {1, 0.49999999999999994, 0, 0},
        {512, 300, 511, 255},
        {2, -4, 1, 0},
        {0, 100, -1, 0},
        {513, 100, -1, 0},
        {-1, 100, -1, 0},
        {3, std::nan(""), -1, 0},
    };
    for (const Case& c : cases) {
        bridge::DmxFeedbackFrame frame;
        const bool changed = frame.Set(c.channel, c.level);
        std::array<std::uint8_t, 512> expected{};
        if (c.slot >= 0)
            expected[static_cast<std::size_t>(c.slot)] = static_cast<std::uint8_t>(c.expected);
        EXPECT_EQ(frame.Levels(), expected) << c.channel << " " << c.level;
        EXPECT_EQ(changed, c.slot >= 0 && c.expected != 0) << c.channel << " " << c.level;
    }
}

TEST(RetryDelay, DoublesFromOneSecondToThirtyAndResets) {
    bridge::RetryDelay delay;
    std::vector<int> waits;
    for (int i = 0; i < 7; ++i)
        waits.push_back(delay.Next());
    EXPECT_EQ(waits, (std::vector<int>{1, 2, 4, 8, 16, 30, 30}));
    delay.Reset();
    EXPECT_EQ(delay.Next(), 1);
}

TEST(SendPacer, AtMostOneFramePerIntervalTheFirstAtOnce) {
    using namespace std::chrono_literals;
    using Clock = bridge::SendPacer::Clock;
    bridge::SendPacer pacer(25ms);
    const Clock::time_point t0{};
    EXPECT_EQ(pacer.WaitAt(t0), Clock::duration::zero());
    pacer.SentAt(t0);
    const struct {
        Clock::duration at;
        Clock::duration wait;
    } cases[] = {{0ms, 25ms}, {1ms, 24ms}, {24ms, 1ms}, {25ms, 0ms}, {1s, 0ms}};
    for (const auto& c : cases)
        EXPECT_EQ(pacer.WaitAt(t0 + c.at), c.wait) << c.at.count();
    pacer.SentAt(t0 + 30ms);
    EXPECT_EQ(pacer.WaitAt(t0 + 40ms), 15ms);
}

TEST(ConnectionErrors, SocketErrorsCountOthersDoNot) {
    using namespace socket_error;
    EXPECT_TRUE(IsConnectionError(kWrongState));
    EXPECT_TRUE(IsConnectionError(kConnectionAborted));
    EXPECT_TRUE(IsConnectionError(kConnectionReset));
    EXPECT_TRUE(IsConnectionError(kNoBufferSpace));
    // ... but 10055 only says the server reads slowly, and is asked first.
    EXPECT_TRUE(IsBackPressure(kNoBufferSpace));
    for (const std::int32_t other : {10053, 10054, 40006, 5})
        EXPECT_FALSE(IsBackPressure(other)) << other;
    // The numbers as hosts know them.
    EXPECT_EQ(kWrongState, 40006);
    EXPECT_EQ(kNoBufferSpace, 10055);
    for (const std::int32_t other : {5, 75, 380, 9999, 12000})
        EXPECT_FALSE(IsConnectionError(other)) << other;
}

// Standard output whose reader has stopped: a pipe (a paused pager) or a stream socket (the
// journal), filled up to the last byte, its writing end blocking as a program gets it.
enum class Reader { Pipe, Socket };

struct StalledOutput {
    int readEnd = -1;
    int writeEnd = -1;
    StalledOutput() = default;
    StalledOutput(int r, int w) : readEnd(r), writeEnd(w) {}
    StalledOutput(const StalledOutput&) = delete;
    StalledOutput& operator=(const StalledOutput&) = delete;
    ~StalledOutput() {
        close(readEnd);
        close(writeEnd);
    }
};

void Fill(int fd) {
    const int flags = fcntl(fd, F_GETFL);
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    const std::string junk(4096, 'x');
    while (write(fd, junk.data(), junk.size()) > 0) {
    }
    fcntl(fd, F_SETFL, flags);
}

void Stall(Reader reader, StalledOutput& out) {
    int fds[2];
    if (reader == Reader::Pipe) {
        ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
        out.readEnd = fds[0];
        out.writeEnd = fds[1];
        fcntl(out.writeEnd, F_SETPIPE_SZ, 4096);
    } else {
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        out.readEnd = fds[0];
        out.writeEnd = fds[1];
        const int small = 4096;
        setsockopt(out.writeEnd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    }
    Fill(out.writeEnd);
}

// Reads what waits (the reading end is non-blocking).
void ReadWaiting(int fd, QByteArray& into) {
    char buffer[65536];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0)
        into.append(buffer, n);
}

class LineOutputStalled : public ::testing::TestWithParam<Reader> {};

TEST_P(LineOutputStalled, NeverBlocksDropsBeyondTheBacklogAndCountsOnceTheReaderIsBack) {
    StalledOutput out;
    ASSERT_NO_FATAL_FAILURE(Stall(GetParam(), out));
    fcntl(out.readEnd, F_SETFL, fcntl(out.readEnd, F_GETFL) | O_NONBLOCK);
    bridge::LineOutput output(out.writeEnd);
    // The program's own descriptor stays as it was: the flag would reach the shell too.
    EXPECT_EQ(fcntl(out.writeEnd, F_GETFL) & O_NONBLOCK, 0);

    constexpr int kLines = 20000;  // about 220 KB, far beyond the backlog
    for (int i = 0; i < kLines; ++i)
        output.Print("line " + std::to_string(i));  // a blocking write would hang the test here
    EXPECT_LE(output.BacklogBytes(), bridge::LineOutput::kMaxBacklogBytes);
    EXPECT_GT(output.DroppedLines(), 0u);
    EXPECT_FALSE(output.Flush(std::chrono::milliseconds(20)));  // bounded, and nothing went

    // The reader comes back: the backlog, then the count, then what is printed after.
    QByteArray got;
    const QByteArray notice = "dropped while standard output was blocked\n";
    ASSERT_TRUE(WaitFor(
        [&] {
            ReadWaiting(out.readEnd, got);
            return got.contains(notice);
        },
        10000));
    output.Print("after");
    ASSERT_TRUE(WaitFor(
        [&] {
            ReadWaiting(out.readEnd, got);
            return got.endsWith("after\n");
        },
        10000));
    EXPECT_EQ(output.BacklogBytes(), 0u);
    QList<QByteArray> lines = got.mid(got.lastIndexOf('x') + 1).split('\n');
    ASSERT_EQ(lines.takeLast(), "");
    ASSERT_GE(lines.size(), 3);
    EXPECT_EQ(lines.takeLast(), "after");
    const QByteArray count = lines.takeLast();
    const int kept = static_cast<int>(lines.size());
    for (int i = 0; i < kept; ++i)
        ASSERT_EQ(lines[i], QByteArray("line ") + QByteArray::number(i));
    EXPECT_GT(kept, 0);
    EXPECT_EQ(count,
              "output: " + QByteArray::number(kLines - kept) + " lines " + notice.chopped(1));
    EXPECT_EQ(output.DroppedLines(), static_cast<std::uint64_t>(kLines - kept));
}

INSTANTIATE_TEST_SUITE_P(Readers, LineOutputStalled,
                         ::testing::Values(Reader::Pipe, Reader::Socket), [](const auto& info) {
                             return std::string(info.param == Reader::Pipe ? "Pipe" : "Socket");
                         });

TEST(LineOutput, AReaderThatKeepsUpGetsEveryLineAtOnce) {
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    StalledOutput out(fds[0], fds[1]);
    bridge::LineOutput output(out.writeEnd);
    output.Print("one");
    output.Print("");
    output.Print("three");
    EXPECT_EQ(output.BacklogBytes(), 0u);
    char buffer[64];
    const ssize_t n = read(out.readEnd, buffer, sizeof buffer);
    EXPECT_EQ(QByteArray(buffer, static_cast<qsizetype>(n)), "one\n\nthree\n");
    EXPECT_TRUE(output.Flush(std::chrono::milliseconds(0)));
}

}  // namespace
