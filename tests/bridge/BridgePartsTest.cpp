// The bridge's parts without a process: the command line, what a frame hands on, the
// feedback frame's rounding and the retry delay.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tools/bridge/Bridge.h"
#include "tools/bridge/BridgeOptions.h"
#include "tools/bridge/DmxFeedbackFrame.h"
#include "tools/bridge/DmxInputFrame.h"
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
    };
    for (const auto& args : bad) {
        const auto parsed = bridge::ParseBridgeOptions(args);
        EXPECT_EQ(parsed.action, OptionsAction::Bad) << args[0];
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
    EXPECT_TRUE(bridge::IsConnectionError(40006));
    EXPECT_TRUE(bridge::IsConnectionError(10053));
    EXPECT_TRUE(bridge::IsConnectionError(10055));
    EXPECT_FALSE(bridge::IsConnectionError(5));
    EXPECT_FALSE(bridge::IsConnectionError(75));
    EXPECT_FALSE(bridge::IsConnectionError(380));
}

}  // namespace
