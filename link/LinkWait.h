// The bounded waits of the link (Connect, PingServer): wait until a condition holds, at most a
// given time on the monotonic clock, processing the thread's pending events meanwhile.
//
// Ownership: free functions; a wait lives on the caller's stack. Event-driven: the thread
// sleeps in the event loop until something happens, and whatever can make a condition true
// (socket state changes, handled arrivals, a ping reply) calls WakeWaits, so a wait returns
// as soon as its condition holds. Waits nest (host code runs inside them); WakeWaits wakes
// all of them and each re-tests its own condition.
#pragma once

#include <chrono>
#include <functional>

// Processes pending events at least once, then returns as soon as condition() holds or
// when limit has passed since the call. The caller judges the state afterwards. A poll
// above zero also re-tests the condition at that interval, for conditions that no event
// reports (see frmMain::InsideArrival).
void WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit,
               std::chrono::milliseconds poll = std::chrono::milliseconds::zero());

// Makes every running wait re-test its condition.
void WakeWaits();
