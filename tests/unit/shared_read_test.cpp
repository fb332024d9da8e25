// Shared reads over a counting read that can be held: a lone read running at once, reads
// that arrive during a run answered together by the next run (never by the run they found
// in flight), other keys not held up, and a failed run's error reaching all it answered.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "shared_read/flights.h"

namespace {

using shared_read::Flights;

// Answers "run N" (N counting runs from 1), or fails with that text when failing was asked
// for before the run began; the first run can be held until released.
class CountingRead {
 public:
  explicit CountingRead(bool hold_first = false) : hold_(hold_first ? 1 : 0) {
    if (!hold_first) hold_.count_down(0);
  }
  Flights::Read Read() {
    return [this](std::string* body) {
      int run = ++runs_;
      bool fail = fail_;
      if (run == 1) {
        started_.count_down();
        hold_.wait();
      }
      *body = "run " + std::to_string(run);
      return fail ? util::Error::Make(*body) : util::Error();
    };
  }
  void WaitStarted() { started_.wait(); }
  void Release() { hold_.count_down(); }
  void FailFromNowOn() { fail_ = true; }
  int Runs() const { return runs_; }

 private:
  std::atomic<int> runs_{0};
  std::atomic<bool> fail_{false};
  std::latch started_{1};
  std::latch hold_;
};

void WaitUntilWaiting(const Flights& flights, size_t n) {
  for (int i = 0; i < 5000 && flights.Waiting() < n; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(flights.Waiting(), n);
}

TEST(SharedRead, ALoneReadRunsAtOnceInItsCallersThread) {
  Flights flights;
  std::thread::id ran_in;
  std::string body = "earlier answer";
  util::Error err = flights.Run(
      "k",
      [&](std::string* out) {
        ran_in = std::this_thread::get_id();
        *out = "fresh";
        return util::Error();
      },
      &body);
  EXPECT_FALSE(err);
  EXPECT_EQ(body, "fresh");
  EXPECT_EQ(ran_in, std::this_thread::get_id());
  EXPECT_EQ(flights.InFlight(), 0u);
}

TEST(SharedRead, ReadsArrivingDuringARunShareTheNextRunNotTheOneInFlight) {
  Flights flights;
  CountingRead read(/*hold_first=*/true);
  std::string first_body;
  std::thread first([&] { (void)flights.Run("k", read.Read(), &first_body); });
  read.WaitStarted();

  constexpr int kLate = 4;
  std::vector<std::string> bodies(kLate);
  std::vector<std::thread> late;
  for (int i = 0; i < kLate; ++i) {
    late.emplace_back([&, i] { (void)flights.Run("k", read.Read(), &bodies[i]); });
  }
  WaitUntilWaiting(flights, kLate);
  // Another key is not held up by the run in flight.
  std::string other;
  EXPECT_FALSE(flights.Run("other", read.Read(), &other));
  EXPECT_EQ(other, "run 2");

  read.Release();
  first.join();
  for (auto& t : late) t.join();
  EXPECT_EQ(first_body, "run 1");
  for (const std::string& body : bodies) EXPECT_EQ(body, "run 3");
  EXPECT_EQ(read.Runs(), 3);
  EXPECT_EQ(flights.InFlight(), 0u);
  EXPECT_EQ(flights.Waiting(), 0u);
}

TEST(SharedRead, AFailedRunGivesItsErrorToEveryoneItAnswered) {
  Flights flights;
  CountingRead read(/*hold_first=*/true);
  std::thread first([&] {
    std::string body;
    EXPECT_FALSE(flights.Run("k", read.Read(), &body));
  });
  read.WaitStarted();
  std::vector<util::Error> errors(3);
  std::vector<std::string> bodies(3, "kept");
  std::vector<std::thread> late;
  for (size_t i = 0; i < errors.size(); ++i) {
    late.emplace_back([&, i] { errors[i] = flights.Run("k", read.Read(), &bodies[i]); });
  }
  WaitUntilWaiting(flights, errors.size());
  read.FailFromNowOn();
  read.Release();
  first.join();
  for (auto& t : late) t.join();
  int led = 0;
  for (size_t i = 0; i < errors.size(); ++i) {
    ASSERT_TRUE(errors[i]);
    EXPECT_EQ(errors[i].Text(), "run 2");
    // The one that ran has its own partial answer; the others' bodies are untouched.
    if (bodies[i] == "run 2")
      ++led;
    else
      EXPECT_EQ(bodies[i], "kept");
  }
  EXPECT_EQ(led, 1);
  EXPECT_EQ(read.Runs(), 2);
}

}  // namespace
