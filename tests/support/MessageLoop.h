#pragma once
#include <functional>

// Waiting on the message thread: the loop keeps running while a test waits,
// so timers, repaints and messages posted by workers are delivered.
namespace testsupport
{
constexpr int kPollMs = 20;
constexpr int kMaxWaitMs = 30000; // a bound for a busy machine, not a delay

// Runs the message loop until the condition holds or the wait is over; the
// condition's last answer is the result.
bool pumpUntil (const std::function<bool()>& condition, int maxMs = kMaxWaitMs);

// Runs the message loop for `ms` milliseconds.
void pump (int ms);
} // namespace testsupport
