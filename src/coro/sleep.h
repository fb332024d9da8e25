// Pauses: SleepFor suspends the running coroutine (a timer on its io thread) and sleeps on
// a plain thread; YieldOnce lets the io thread run the handlers that are ready before the
// coroutine goes on, and returns at once on a plain thread.
#pragma once

#include <chrono>

namespace coro {

void SleepFor(std::chrono::microseconds duration);
void YieldOnce();

}  // namespace coro
