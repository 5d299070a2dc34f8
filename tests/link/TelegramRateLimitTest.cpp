// The telegram rate limit on its own, on times the test steps: the sliding window (a table of
// send histories and the moment the next telegram may go), the line of waiting devices
// (latest value wins in place, first come first served, generations apart, dropping), a
// long fade that never exceeds the rate in any one-second window, and the bound on how long
// the last waiting device waits once the levels hold still.
#include <algorithm>
#include <chrono>
#include <deque>
#include <map>
#include <vector>

#include <gtest/gtest.h>

#include "link/TelegramRateLimit.h"

namespace {

using namespace std::chrono_literals;
using Ms = std::chrono::milliseconds;
using Telegram = TelegramRateLimit::Telegram;

const TelegramRateLimit::time_point t0{};

TelegramRateLimit::time_point At(int ms) {
    return t0 + Ms(ms);
}

// A window's length with its margin, in ms.
constexpr int kS = static_cast<int>(TelegramRateLimit::kSpacing.count());

// ---- The window ----

struct WindowCase {
    const char* what;
    std::int32_t rate;
    std::vector<int> sent;  // ms
    int asked;              // ms
    bool room;
    int nextRoom;  // ms
};

class Window : public ::testing::TestWithParam<WindowCase> {};

TEST_P(Window, RoomAndNextRoomFollowTheLastRateSends) {
    const WindowCase& c = GetParam();
    TelegramRateLimit limit(c.rate);
    for (const int ms : c.sent)
        limit.Sent(At(ms));
    EXPECT_EQ(limit.HasRoom(At(c.asked)), c.room) << c.what;
    EXPECT_EQ(limit.NextRoom(At(c.asked)), At(c.nextRoom)) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Window,
    ::testing::Values(
        WindowCase{"empty", 2, {}, 0, true, 0},
        WindowCase{"one of two places taken", 2, {0}, 0, true, 0},
        WindowCase{"full at once", 2, {0, 0}, 0, false, kS},
        WindowCase{"still full 1 ms before", 2, {0, 0}, kS - 1, false, kS},
        WindowCase{"a full second and the margin later", 2, {0, 0}, kS, true, kS},
        WindowCase{"the oldest frees its place first", 3, {0, 300, 600}, 700, false, kS},
        WindowCase{"the window slides", 2, {0, 500, 1000}, 500 + kS - 1, false, 500 + kS},
        WindowCase{"older sends no longer count", 2, {0, 500, 1000, 2600}, 2600, true, 2600},
        WindowCase{"no limit ignores every send", 0, {0, 0, 0, 0}, 0, true, 0},
        WindowCase{"a rate of one", 1, {40}, 40 + kS - 1, false, 40 + kS},
        WindowCase{"one second is not enough", 1, {0}, 1000, false, kS}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

TEST(TelegramRateLimitWindow, ALowerRateCountsTheTelegramsThatAlreadyLeft) {
    TelegramRateLimit limit(4);
    for (const int ms : {0, 100, 200, 300})
        limit.Sent(At(ms));
    limit.SetRate(2);
    EXPECT_FALSE(limit.HasRoom(At(1100)));  // 200 and 300 still in the window
    EXPECT_EQ(limit.NextRoom(At(1100)), At(200 + kS));
    limit.SetRate(0);
    EXPECT_TRUE(limit.HasRoom(At(1100)));
    limit.SetRate(-5);
    EXPECT_FALSE(limit.Limited());
}

// ---- The line ----

Telegram T(std::int32_t slot, std::int32_t value, std::uint64_t generation = 1) {
    return Telegram{slot, generation, 4096 + slot, value};
}

// Everything that leaves while the window allows at `ms`, as "slot:value".
std::vector<std::string> LeaveAt(TelegramRateLimit& limit, int ms) {
    std::vector<std::string> left;
    while (const Telegram* t = limit.Due(At(ms))) {
        left.push_back(std::to_string(t->slot) + ":" + std::to_string(t->value));
        limit.LeftAt(At(ms));
    }
    return left;
}

TEST(TelegramRateLimitLine, LatestValueWinsInPlaceAndDevicesLeaveInTheOrderTheyCame) {
    TelegramRateLimit limit(2);
    limit.Sent(At(0));
    limit.Sent(At(0));  // the window is full until kS
    EXPECT_TRUE(limit.Wait(T(3, 10)));
    EXPECT_TRUE(limit.Wait(T(1, 10)));
    EXPECT_TRUE(limit.Wait(T(2, 10)));
    EXPECT_FALSE(limit.Wait(T(3, 20)));  // replaces, keeps its place
    EXPECT_FALSE(limit.Wait(T(1, 30)));
    EXPECT_EQ(limit.WaitingCount(), 3u);
    EXPECT_TRUE(limit.IsWaiting(3, 1));

    EXPECT_TRUE(LeaveAt(limit, kS - 1).empty());
    EXPECT_EQ(LeaveAt(limit, kS), (std::vector<std::string>{"3:20", "1:30"}));
    EXPECT_FALSE(limit.IsWaiting(3, 1));
    // Device 3 comes again: behind device 2, which waited first.
    EXPECT_TRUE(limit.Wait(T(3, 40)));
    EXPECT_FALSE(limit.Wait(T(2, 50)));
    EXPECT_EQ(LeaveAt(limit, 2 * kS), (std::vector<std::string>{"2:50", "3:40"}));
    EXPECT_EQ(limit.WaitingCount(), 0u);
    EXPECT_EQ(limit.Due(At(5000)), nullptr);
}

TEST(TelegramRateLimitLine, ASlotOfAnotherTableGenerationIsAnotherDevice) {
    TelegramRateLimit limit(1);
    limit.Sent(At(0));
    EXPECT_TRUE(limit.Wait(T(1, 10, 1)));
    EXPECT_TRUE(limit.Wait(T(1, 20, 2)));
    EXPECT_FALSE(limit.Wait(T(1, 30, 2)));
    EXPECT_EQ(LeaveAt(limit, kS), (std::vector<std::string>{"1:10"}));
    EXPECT_EQ(LeaveAt(limit, 2 * kS), (std::vector<std::string>{"1:30"}));
}

TEST(TelegramRateLimitLine, DropAllHandsOverEveryWaitingTelegramInOrderAndEmptiesTheLine) {
    TelegramRateLimit limit(1);
    limit.Sent(At(0));
    limit.Wait(T(5, 1));
    limit.Wait(T(2, 1, 7));
    limit.Wait(T(5, 2));
    std::vector<std::pair<std::int32_t, std::uint64_t>> dropped;
    limit.DropAll([&](const Telegram& t) { dropped.emplace_back(t.slot, t.generation); });
    EXPECT_EQ(dropped, (std::vector<std::pair<std::int32_t, std::uint64_t>>{{5, 1}, {2, 7}}));
    EXPECT_EQ(limit.WaitingCount(), 0u);
    EXPECT_FALSE(limit.IsWaiting(5, 1));
    EXPECT_EQ(limit.Due(At(1000)), nullptr);
    // The line works as new afterwards; the telegram that left still counts.
    EXPECT_TRUE(limit.Wait(T(5, 3)));
    EXPECT_EQ(LeaveAt(limit, kS - 1), std::vector<std::string>{});
    EXPECT_EQ(LeaveAt(limit, kS), (std::vector<std::string>{"5:3"}));
}

TEST(TelegramRateLimitLine,
     ReplaceKeepsTheOrderAndADeviceNamedTwiceKeepsItsFirstPlaceAndLastValue) {
    TelegramRateLimit limit(1);
    limit.Sent(At(0));
    limit.Wait(T(1, 1));
    limit.Wait(T(2, 1));
    std::deque<Telegram> line{T(3, 5), T(2, 6)};
    for (const Telegram& t : limit.Line())
        line.push_back(t);
    limit.Replace(std::move(line));
    EXPECT_EQ(limit.WaitingCount(), 3u);
    EXPECT_TRUE(limit.IsWaiting(3, 1));
    EXPECT_EQ(LeaveAt(limit, kS - 1), std::vector<std::string>{});  // the window stays
    EXPECT_FALSE(limit.Wait(T(1, 9)));  // still waiting: replaced in place
    EXPECT_EQ(LeaveAt(limit, kS), (std::vector<std::string>{"3:5"}));
    EXPECT_EQ(LeaveAt(limit, 2 * kS), (std::vector<std::string>{"2:1"}));
    EXPECT_EQ(LeaveAt(limit, 3 * kS), (std::vector<std::string>{"1:9"}));
}

TEST(TelegramRateLimitLine, WithoutALimitEverythingWaitingIsDueAtOnce) {
    TelegramRateLimit limit(1);
    limit.Sent(At(0));
    limit.Wait(T(1, 1));
    limit.Wait(T(2, 1));
    limit.SetRate(0);
    EXPECT_EQ(LeaveAt(limit, 1), (std::vector<std::string>{"1:1", "2:1"}));
}

// ---- A fade as a desk plays it ----

// Every 1/44 s each of `devices` devices gets a new value for `frames` frames; whatever the
// window allows leaves at each frame and at each moment the window frees a place (as the
// timer sends it). Then the levels hold still and the line drains. Returns the send times.
struct Fade {
    std::vector<TelegramRateLimit::time_point> sent;
    std::map<std::int32_t, std::int32_t> arrived;  // slot -> last value that left
    TelegramRateLimit::time_point fadeEnd;
    std::size_t waitingAtEnd = 0;
};

Fade PlayFade(std::int32_t rate, std::int32_t devices, int frames) {
    TelegramRateLimit limit(rate);
    Fade fade;
    auto drain = [&](TelegramRateLimit::time_point now) {
        while (const Telegram* t = limit.Due(now)) {
            fade.arrived[t->slot] = t->value;
            fade.sent.push_back(now);
            limit.LeftAt(now);
        }
    };
    const auto frame = std::chrono::duration_cast<TelegramRateLimit::time_point::duration>(
        std::chrono::duration<double>(1.0 / 44));
    TelegramRateLimit::time_point now = t0;
    for (int f = 0; f < frames; ++f) {
        const TelegramRateLimit::time_point next = now + frame;
        for (std::int32_t k = 1; k <= devices; ++k) {
            const std::int32_t value = f;  // every frame changes every device
            if (limit.WaitingCount() == 0 && limit.HasRoom(now)) {
                fade.arrived[k] = value;
                fade.sent.push_back(now);
                limit.Sent(now);
            } else {
                limit.Wait(Telegram{k, 1, 4096 + k, value});
            }
        }
        // The timer's turns before the next frame.
        while (limit.WaitingCount() != 0 && limit.NextRoom(now) < next) {
            now = limit.NextRoom(now);
            drain(now);
        }
        now = next;
    }
    fade.fadeEnd = now - frame;
    fade.waitingAtEnd = limit.WaitingCount();
    while (limit.WaitingCount() != 0) {
        now = limit.NextRoom(now);
        drain(now);
    }
    return fade;
}

TEST(TelegramRateLimitFade, NoOneSecondWindowCarriesMoreThanTheRateAndEveryFinalValueLeaves) {
    for (const std::int32_t rate : {1, 7, 50}) {
        for (const std::int32_t devices : {1, 3, 64, 512}) {
            const int frames = 44 * 3;
            const Fade fade = PlayFade(rate, devices, frames);
            // Any one-second window [t, t + 1 s) starting at a send holds at most `rate`.
            std::size_t most = 0;
            for (std::size_t i = 0; i < fade.sent.size(); ++i) {
                const auto end = std::lower_bound(fade.sent.begin() + static_cast<long>(i),
                                                  fade.sent.end(), fade.sent[i] + 1s);
                most = std::max(most, static_cast<std::size_t>(end - fade.sent.begin()) - i);
            }
            EXPECT_LE(most, static_cast<std::size_t>(rate))
                << rate << "/s, " << devices << " devices";
            // Every device ends at its final value.
            ASSERT_EQ(fade.arrived.size(), static_cast<std::size_t>(devices));
            for (const auto& [slot, value] : fade.arrived)
                EXPECT_EQ(value, frames - 1) << "slot " << slot << ", " << rate << "/s";
            // The last one within ceil(waiting / rate) windows and margins of the fade's end.
            const auto bound =
                TelegramRateLimit::kSpacing *
                static_cast<long>((fade.waitingAtEnd + rate - 1) / static_cast<std::size_t>(rate));
            EXPECT_LE(fade.sent.back() - fade.fadeEnd, bound)
                << rate << "/s, " << devices << " devices, " << fade.waitingAtEnd << " waiting";
        }
    }
}

}  // namespace
