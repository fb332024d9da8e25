/*
 * Sleeps for a random time whose upper bound grows with the attempt number.
 */
#include "storage/mysql/retry_pause.h"

#include <chrono>
#include <random>

#include "coro/sleep.h"

namespace mysqlds {

void PauseBeforeRetry(int attempt) {
  thread_local std::minstd_rand random(std::random_device{}());
  // Both ends are included: attempt 3 draws 0 to 6000.
  std::uniform_int_distribution<int> micros(0, 2000 * attempt);
  coro::SleepFor(std::chrono::microseconds(micros(random)));
}

}  // namespace mysqlds
