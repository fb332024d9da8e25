// Group commit over a recording writer: how many waiting writes form a group, a lone write
// going out at once in its caller's thread, writes that arrive during a write going out
// together in arrival order with a result each, and groups bounded by the row limit.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <latch>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "storage/group_commit/committer.h"

namespace {

using group_commit::Committer;
using group_commit::GroupLength;
using group_commit::Write;
using ::testing::ElementsAre;

TEST(GroupCommit, AGroupTakesWholeWritesInOrderWithinTheRowLimit) {
  struct Case {
    const char* name;
    std::vector<size_t> waiting;  // rows of each write; 0 stands for a post
    size_t want;
  };
  const Case cases[] = {
      {"one post", {0}, 1},
      {"five posts: cut to four, one statement", {0, 0, 0, 0, 0}, 4},
      {"a hundred posts: the limit", std::vector<size_t>(100, 0), 64},
      {"a batch above the limit goes alone", {100, 0, 0}, 1},
      {"posts and a batch are not cut", {0, 10, 0}, 3},
      {"a batch that does not fit ends the group", {0, 0, 0, 70, 0}, 2},
      {"a batch and posts up to the limit", {60, 0, 0, 0, 0, 0}, 5},
  };
  std::vector<model::LocationRecord> rows(100);
  for (const Case& c : cases) {
    std::vector<Write> writes(c.waiting.size());
    std::vector<Write*> waiting;
    for (size_t i = 0; i < c.waiting.size(); ++i) {
      writes[i].batch = c.waiting[i] > 0;
      writes[i].rows = std::span(rows.data(), writes[i].batch ? c.waiting[i] : 1);
      waiting.push_back(&writes[i]);
    }
    EXPECT_EQ(GroupLength(waiting, 64), c.want) << c.name;
  }
}

// A writer that records each group (the ids of its rows) and the thread that wrote it,
// sets a result naming the row, and can be held inside a write until released.
class Recorder {
 public:
  void Write(std::span<Write* const> group) {
    {
      std::lock_guard lock(mu_);
      std::vector<std::string> ids;
      for (const group_commit::Write* w : group) {
        for (const auto& r : w->rows) ids.push_back(r.Id);
      }
      groups_.push_back(ids);
      threads_.push_back(std::this_thread::get_id());
    }
    if (hold_ != nullptr) {
      hold_->arrive_and_wait();
      hold_ = nullptr;
    }
    for (group_commit::Write* w : group) {
      w->result = util::Error::Make("done " + w->rows.front().Id);
    }
  }
  std::vector<std::vector<std::string>> Groups() {
    std::lock_guard lock(mu_);
    return groups_;
  }
  std::vector<std::thread::id> Threads() {
    std::lock_guard lock(mu_);
    return threads_;
  }
  std::latch* hold_ = nullptr;  // the first write waits here

 private:
  std::mutex mu_;
  std::vector<std::vector<std::string>> groups_;
  std::vector<std::thread::id> threads_;
};

model::LocationRecord Row(std::string id) {
  model::LocationRecord r;
  r.Id = std::move(id);
  return r;
}

bool WaitFor(const std::function<bool()>& pred) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

TEST(GroupCommit, ALoneWriteGoesOutAtOnceInItsCallersThread) {
  Recorder rec;
  Committer committer(64, 1, [&](std::span<Write* const> g) { rec.Write(g); });
  model::LocationRecord r = Row("a");
  Write w;
  w.rows = std::span(&r, 1);
  committer.Submit(w);
  EXPECT_EQ(w.result.Text(), "done a");
  EXPECT_THAT(rec.Groups(), ElementsAre(ElementsAre("a")));
  EXPECT_THAT(rec.Threads(), ElementsAre(std::this_thread::get_id()));
}

TEST(GroupCommit, WritesArrivingDuringAWriteGoOutTogetherInArrivalOrder) {
  Recorder rec;
  std::latch release(2);
  rec.hold_ = &release;
  Committer committer(64, 1, [&](std::span<Write* const> g) { rec.Write(g); });
  // The first write is held in flight; then a batch of two and three posts arrive, one
  // after the other.
  std::vector<model::LocationRecord> rows = {Row("first"), Row("b1"), Row("b2"),
                                             Row("p1"),    Row("p2"), Row("p3")};
  std::vector<Write> writes(5);
  writes[0].rows = std::span(&rows[0], 1);
  writes[1].rows = std::span(&rows[1], 2);
  writes[1].batch = true;
  for (int i = 2; i < 5; ++i) writes[i].rows = std::span(&rows[i + 1], 1);
  std::vector<std::thread> callers;
  callers.emplace_back([&] { committer.Submit(writes[0]); });
  ASSERT_TRUE(WaitFor([&] { return rec.Groups().size() == 1; }));
  for (size_t i = 1; i < writes.size(); ++i) {
    callers.emplace_back([&, i] { committer.Submit(writes[i]); });
    ASSERT_TRUE(WaitFor([&] { return committer.Waiting() == i; }));
  }
  EXPECT_EQ(rec.Groups().size(), 1u);  // nobody writes while the first is in flight
  release.arrive_and_wait();
  for (auto& t : callers) t.join();
  EXPECT_THAT(rec.Groups(),
              ElementsAre(ElementsAre("first"), ElementsAre("b1", "b2", "p1", "p2", "p3")));
  const char* want[] = {"done first", "done b1", "done p1", "done p2", "done p3"};
  for (size_t i = 0; i < writes.size(); ++i) EXPECT_EQ(writes[i].result.Text(), want[i]);
  EXPECT_EQ(committer.Waiting(), 0u);
}

TEST(GroupCommit, ManyWaitingWritesGoInSuccessiveGroupsWithinTheLimit) {
  Recorder rec;
  std::latch release(2);
  rec.hold_ = &release;
  Committer committer(4, 1, [&](std::span<Write* const> g) { rec.Write(g); });
  constexpr int kWrites = 11;
  std::vector<model::LocationRecord> rows;
  for (int i = 0; i < kWrites; ++i) rows.push_back(Row(std::to_string(i)));
  std::vector<Write> writes(kWrites);
  std::vector<std::thread> callers;
  for (int i = 0; i < kWrites; ++i) {
    writes[i].rows = std::span(&rows[i], 1);
    callers.emplace_back([&, i] { committer.Submit(writes[i]); });
    if (i == 0) {
      ASSERT_TRUE(WaitFor([&] { return rec.Groups().size() == 1; }));
    } else {
      ASSERT_TRUE(WaitFor([&] { return committer.Waiting() == static_cast<size_t>(i); }));
    }
  }
  release.arrive_and_wait();
  for (auto& t : callers) t.join();
  EXPECT_THAT(rec.Groups(), ElementsAre(ElementsAre("0"), ElementsAre("1", "2", "3", "4"),
                                        ElementsAre("5", "6", "7", "8"), ElementsAre("9", "10")));
  for (int i = 0; i < kWrites; ++i) EXPECT_EQ(writes[i].result.Text(), "done " + rows[i].Id);
}

}  // namespace

TEST(GroupCommit, UpToTheLimitOfGroupsInFlightWritesGoOutAtOnceAndTheNextWait) {
  std::mutex mu;
  std::condition_variable cv;
  int in_writer = 0;
  bool release = false;
  std::vector<std::vector<std::string>> groups;
  Committer committer(64, 2, [&](std::span<Write* const> g) {
    std::unique_lock lock(mu);
    std::vector<std::string> ids;
    for (const Write* w : g) ids.push_back(w->rows.front().Id);
    groups.push_back(ids);
    ++in_writer;
    cv.notify_all();
    cv.wait(lock, [&] { return release; });
  });
  std::vector<model::LocationRecord> rows = {Row("a"), Row("b"), Row("c"), Row("d")};
  std::vector<Write> writes(4);
  std::vector<std::thread> callers;
  for (int i = 0; i < 2; ++i) {
    writes[i].rows = std::span(&rows[i], 1);
    callers.emplace_back([&, i] { committer.Submit(writes[i]); });
  }
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return in_writer == 2; }));
  }
  for (int i = 2; i < 4; ++i) {
    writes[i].rows = std::span(&rows[i], 1);
    callers.emplace_back([&, i] { committer.Submit(writes[i]); });
    ASSERT_TRUE(WaitFor([&] { return committer.Waiting() == static_cast<size_t>(i - 1); }));
  }
  {
    std::lock_guard lock(mu);
    release = true;
  }
  cv.notify_all();
  for (auto& t : callers) t.join();
  ASSERT_EQ(groups.size(), 3u);
  EXPECT_THAT(groups[2], ElementsAre("c", "d"));
}

TEST(GroupCommit, GroupsEndingAtOnceEachHandTheirPlaceToANextGroupInArrivalOrder) {
  // Two groups in flight end together while five posts wait: each end starts a group of
  // its own from the front of the queue, and when all is written no place stays taken.
  std::mutex mu;
  std::condition_variable cv;
  int held = 0;
  bool release = false;
  std::vector<std::vector<std::string>> groups;
  Committer committer(2, 2, [&](std::span<Write* const> g) {
    std::unique_lock lock(mu);
    std::vector<std::string> ids;
    for (const Write* w : g) ids.push_back(w->rows.front().Id);
    groups.push_back(ids);
    if (groups.size() <= 2) {
      ++held;
      cv.notify_all();
      cv.wait(lock, [&] { return release; });
    }
    for (Write* w : g) w->result = util::Error::Make("done " + w->rows.front().Id);
  });
  std::vector<model::LocationRecord> rows;
  for (const char* id : {"a", "b", "c", "d", "e", "f", "g"}) rows.push_back(Row(id));
  std::vector<Write> writes(rows.size());
  std::vector<std::thread> callers;
  for (size_t i = 0; i < rows.size(); ++i) {
    writes[i].rows = std::span(&rows[i], 1);
    callers.emplace_back([&, i] { committer.Submit(writes[i]); });
    if (i < 2) {
      std::unique_lock lock(mu);
      ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return held == int(i) + 1; }));
    } else {
      ASSERT_TRUE(WaitFor([&] { return committer.Waiting() == i - 1; }));
    }
  }
  EXPECT_EQ(committer.InFlight(), 2u);
  {
    std::lock_guard lock(mu);
    release = true;
  }
  cv.notify_all();
  for (auto& t : callers) t.join();
  ASSERT_EQ(groups.size(), 5u);
  // Groups of at most two rows, each in arrival order; the three later groups were formed
  // from the queue's front in turn (which of two groups written at once logs first varies).
  std::vector<std::vector<std::string>> later(groups.begin() + 2, groups.end());
  std::sort(later.begin(), later.end());
  EXPECT_THAT(later, ElementsAre(ElementsAre("c", "d"), ElementsAre("e", "f"), ElementsAre("g")));
  for (size_t i = 0; i < writes.size(); ++i) {
    EXPECT_EQ(writes[i].result.Text(), "done " + rows[i].Id);
  }
  EXPECT_EQ(committer.InFlight(), 0u);
  EXPECT_EQ(committer.Waiting(), 0u);
}
