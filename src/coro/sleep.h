// A pause that suspends the running coroutine (a timer on its io thread) and sleeps on a
// plain thread.
#pragma once

#include <chrono>

namespace coro {

void SleepFor(std::chrono::microseconds duration);

}  // namespace coro
