// Bounded waits for tests: process Qt events until a condition holds or the time is up.
// Event-driven (a short timer wakes the loop); never a bare sleep.
#pragma once

#include <functional>

// True when cond() held within timeoutMs milliseconds.
bool WaitFor(const std::function<bool()>& cond, int timeoutMs = 5000);

// Processes events for ms milliseconds (for "nothing more arrives" checks).
void ProcessEventsFor(int ms);
