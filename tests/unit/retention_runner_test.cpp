// The retention runner over a fake data source: the cut-off, batches until a short one with
// the lease taken and given up, a lease held elsewhere, a lease lost or a batch failing in
// the middle of a run, a stop during a pause, and the runs a change of the limit brings.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "retention/cutoff.h"
#include "retention/runner.h"
#include "support/stdout_capture.h"
#include "util/time.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

absl::Time Shanghai(int y, int mo, int d, int h, int mi, int s) {
  return absl::FromCivil(absl::CivilSecond(y, mo, d, h, mi, s), util::ShanghaiZone());
}

TEST(RetentionCutoff, IsTheShanghaiWallClockTimeThatManyDaysBefore) {
  struct Case {
    absl::Time now;
    int64_t days;
    std::string want;
  };
  const Case cases[] = {
      {Shanghai(2024, 3, 10, 12, 0, 0), 30, "2024-02-09 12:00:00"},  // across a leap day
      {Shanghai(2025, 1, 1, 0, 0, 5), 1, "2024-12-31 00:00:05"},
      // 20:00 UTC is already the next day in Shanghai.
      {absl::FromCivil(absl::CivilSecond(2024, 3, 1, 20, 0, 0), absl::UTCTimeZone()), 1,
       "2024-03-01 04:00:00"},
      // A fraction of a second is dropped, as it is when a report is stored.
      {Shanghai(2024, 6, 1, 8, 30, 59) + absl::Milliseconds(999), 365, "2023-06-02 08:30:59"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(retention::CutoffText(c.now, c.days), c.want) << c.days;
  }
}

// A location log of `old` reports past any cut-off, behind a lease the test controls.
class FakeLog final : public database::DataBase {
 public:
  util::Error AddBotType(const model::BotType&) override { return {}; }
  util::Error Close() override { return {}; }
  util::Error DeleteBotTypeById(std::string_view) override { return {}; }
  util::Error GetAllBotTypes(std::vector<model::BotType>*) override { return {}; }
  util::Error GetLocationRecord(const dto::GetDto&, std::vector<model::LocationRecord>*) override {
    return {};
  }
  util::Error ForEachLocationRecord(
      const dto::GetDto&,
      const std::function<util::Error(const model::LocationRecord&)>&) override {
    return {};
  }
  util::Error Open(database::OpenMode) override { return {}; }
  util::Error RecordLocation(const model::LocationRecord&, database::StoreOutcome*) override {
    return {};
  }

  util::Error TakeRetentionLease(std::string_view, std::chrono::seconds, bool* taken) override {
    std::lock_guard lock(mu);
    calls.push_back("take");
    *taken = lease_free;
    return {};
  }
  util::Error DeleteLocationsBefore(std::string_view, std::string_view cutoff, size_t limit,
                                    std::chrono::seconds, bool* held, uint64_t* deleted) override {
    std::lock_guard lock(mu);
    calls.push_back("delete " + std::string(cutoff));
    *held = false;
    *deleted = 0;
    if (!batch_outcomes.empty()) {
      std::string outcome = batch_outcomes.front();
      batch_outcomes.pop_front();
      if (outcome == "fail") return util::Error::Make("Error 1213 (40001): Deadlock found");
      if (outcome == "lost") return {};
    }
    *held = true;
    *deleted = std::min<uint64_t>(old, limit);
    old -= *deleted;
    return {};
  }
  util::Error ReleaseRetentionLease(std::string_view) override {
    std::lock_guard lock(mu);
    calls.push_back("release");
    ++releases;
    return {};
  }

  std::vector<std::string> Calls() {
    std::lock_guard lock(mu);
    return calls;
  }
  int Releases() {
    std::lock_guard lock(mu);
    return releases;
  }

  std::mutex mu;
  uint64_t old = 0;
  bool lease_free = true;
  std::deque<std::string> batch_outcomes;  // "fail", "lost"; then the batches succeed
  std::vector<std::string> calls;
  int releases = 0;
};

const absl::Time kNow = Shanghai(2024, 3, 10, 12, 0, 0);

retention::Timing FastTiming() {
  retention::Timing t;
  t.first_delay = std::chrono::milliseconds(10);
  t.interval = std::chrono::hours(1);
  t.min_pause = std::chrono::milliseconds(1);
  t.pause_factor = 0;
  return t;
}

retention::Runner::Access On(FakeLog& log) {
  return [&log](const std::function<util::Error(database::DataBase&)>& step) { return step(log); };
}

template <class Pred>
bool WaitFor(Pred pred) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Runs the runner with a 30-day limit until it gave the lease up `runs` times (or, when the
// lease is never taken, until it tried), and returns what it logged.
std::string OneRun(FakeLog& log, retention::Timing timing = FastTiming()) {
  testsupport::CaptureOutput();
  {
    retention::Runner runner(On(log), timing, [] { return kNow; });
    runner.Configure(30);
    EXPECT_TRUE(WaitFor([&] {
      std::vector<std::string> calls = log.Calls();
      return !log.lease_free ? !calls.empty() : log.Releases() > 0;
    }));
  }
  return testsupport::CapturedOutput();
}

TEST(RetentionRunner, DeletesInBatchesUntilAShortOneThenGivesTheLeaseUpAndLogsOneLine) {
  FakeLog log;
  log.old = 2 * retention::kBatchRows + 500;
  std::string out = OneRun(log);
  const std::string d = "delete 2024-02-09 12:00:00";
  EXPECT_THAT(log.Calls(), ElementsAre("take", d, d, d, "release"));
  EXPECT_EQ(log.old, 0u);
  size_t lines = 0;
  for (size_t at = out.find("[retention]"); at != std::string::npos;
       at = out.find("[retention]", at + 1)) {
    ++lines;
  }
  EXPECT_EQ(lines, 1u) << out;
  EXPECT_THAT(out, HasSubstr(fmt::format("已删除 {} 条定位记录, 截止时间 2024-02-09 12:00:00",
                                         2 * retention::kBatchRows + 500)));
}

TEST(RetentionRunner, AFullLastBatchIsFollowedByOneThatFindsNothing) {
  FakeLog log;
  log.old = 2 * retention::kBatchRows;
  OneRun(log);
  EXPECT_EQ(log.Calls().size(), 5u);  // take, a full batch, a full batch, none, release
  EXPECT_EQ(log.old, 0u);
}

TEST(RetentionRunner, ALeaseHeldElsewhereLeavesTheWorkToItsHolder) {
  FakeLog log;
  log.old = 100;
  log.lease_free = false;
  std::string out = OneRun(log);
  EXPECT_THAT(log.Calls(), ElementsAre("take"));
  EXPECT_EQ(log.old, 100u);
  EXPECT_THAT(out, Not(HasSubstr("已删除")));
}

TEST(RetentionRunner, ALostLeaseOrBatchesThatKeepFailingEndTheRun) {
  struct Case {
    std::deque<std::string> outcomes;  // of the first batches; "" a plain one
    uint64_t left;
    std::string logged;
  };
  const uint64_t n = 2 * retention::kBatchRows + 500;
  const Case cases[] = {
      // The second batch finds the lease gone: what the first deleted is counted.
      {{"", "lost"},
       n - retention::kBatchRows,
       fmt::format("已删除 {} 条定位记录", retention::kBatchRows)},
      // One conflict is tried again, and the run goes on to the end.
      {{"fail"}, 0, fmt::format("已删除 {} 条定位记录", n)},
      // Four failures in a row (one try and three more) end it.
      {{"fail", "fail", "fail", "fail"}, n, "Deadlock found"},
  };
  for (const Case& c : cases) {
    FakeLog log;
    log.old = n;
    log.batch_outcomes = c.outcomes;
    std::string out = OneRun(log);
    EXPECT_EQ(log.old, c.left) << c.logged;
    EXPECT_THAT(out, HasSubstr(c.logged));
    EXPECT_EQ(log.Releases(), 1);
    EXPECT_EQ(log.Calls().back(), "release");
  }
}

TEST(RetentionRunner, AStopDuringAPauseEndsTheRunAfterTheBatchInProgress) {
  FakeLog log;
  log.old = 5 * retention::kBatchRows;
  retention::Timing timing = FastTiming();
  timing.min_pause = std::chrono::hours(1);
  timing.lease_ttl = std::chrono::hours(24);  // the pause is capped at a quarter of it
  retention::Runner runner(On(log), timing, [] { return kNow; });
  runner.Configure(30);
  ASSERT_TRUE(WaitFor([&] { return log.Calls().size() == 2; }));
  runner.Stop();
  EXPECT_EQ(log.old, 4 * retention::kBatchRows);
  EXPECT_EQ(log.Calls().back(), "release");
}

TEST(RetentionRunner, ANewLimitRunsSoonWithItsCutoffTheSameLimitDoesNotAndZeroStops) {
  FakeLog log;
  retention::Runner runner(On(log), FastTiming(), [] { return kNow; });
  auto deletes = [&] {
    std::vector<std::string> out;
    for (const std::string& c : log.Calls()) {
      if (c.starts_with("delete")) out.push_back(c);
    }
    return out;
  };
  runner.Configure(30);
  ASSERT_TRUE(WaitFor([&] { return log.Releases() == 1; }));
  // The same limit again: the next run stays an interval away.
  runner.Configure(30);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(log.Releases(), 1);
  runner.Configure(10);
  ASSERT_TRUE(WaitFor([&] { return log.Releases() == 2; }));
  EXPECT_THAT(deletes(), ElementsAre("delete 2024-02-09 12:00:00", "delete 2024-02-29 12:00:00"));
  // 0 ends the thread; a limit set again starts it with a run soon after.
  runner.Configure(0);
  runner.Configure(10);
  ASSERT_TRUE(WaitFor([&] { return log.Releases() == 3; }));
}

}  // namespace
