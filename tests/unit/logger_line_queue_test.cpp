#include "logging/line_queue.h"

#include <gtest/gtest.h>
#include <limits.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(LineQueue, BatchPrefixKeepsWholeLinesWithinTheLimit) {
  struct Case {
    std::string text;
    size_t limit;
    size_t expected;
  } cases[] = {
      {"a\nb\n", 10, 4},             // all of it fits
      {"aaaa\nbbbb\ncc\n", 10, 10},  // two whole lines fill the limit exactly
      {"aaaa\nbbbb\ncc\n", 9, 5},    // the second line would end past it
      {"aaaaaaaaaaaa\nb\n", 4, 13},  // a first line longer than the limit goes alone
  };
  for (const Case& c : cases) {
    EXPECT_EQ(logger::BatchPrefix(c.text, c.limit), c.expected) << c.text << " " << c.limit;
  }
}

// Records every write; optionally slow, to let lines gather.
struct RecordingOutput {
  std::mutex mu;
  std::vector<std::string> writes;
  std::chrono::milliseconds delay{0};
  int Write(std::string_view text) {
    std::this_thread::sleep_for(delay);
    std::lock_guard lock(mu);
    writes.emplace_back(text);
    return 0;
  }
  std::string All() {
    std::lock_guard lock(mu);
    std::string all;
    for (const auto& w : writes) all += w;
    return all;
  }
};

TEST(LineQueue, LinesOfManyThreadsComeOutWholeOnceAndInEachThreadsOrder) {
  RecordingOutput out;
  out.delay = std::chrono::milliseconds(1);
  constexpr int kThreads = 8, kLines = 500;
  {
    logger::LineQueue queue([&](std::string_view t) { return out.Write(t); }, [](int) {});
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&queue, t] {
        for (int i = 0; i < kLines; ++i) {
          queue.Submit("thread " + std::to_string(t) + " line " + std::to_string(i) + "\n", false);
        }
      });
    }
    for (auto& th : threads) th.join();
  }                         // the destructor writes what is still queued
  std::map<int, int> next;  // per thread: the line number expected next
  size_t batched = 0;
  for (const std::string& w : out.writes) {
    ASSERT_FALSE(w.empty());
    EXPECT_EQ(w.back(), '\n') << "a batch ends inside a line";
    EXPECT_LE(w.size(), static_cast<size_t>(PIPE_BUF));
    if (w.find('\n') != w.size() - 1) ++batched;
    for (size_t start = 0; start < w.size();) {
      size_t end = w.find('\n', start);
      int t = -1, i = -1;
      ASSERT_EQ(std::sscanf(w.c_str() + start, "thread %d line %d", &t, &i), 2) << w;
      EXPECT_EQ(i, next[t]) << "thread " << t;
      next[t] = i + 1;
      start = end + 1;
    }
  }
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next[t], kLines) << "thread " << t;
  // The writer was slow: lines must have gathered into shared writes.
  EXPECT_GT(batched, 0u);
  EXPECT_LT(out.writes.size(), static_cast<size_t>(kThreads * kLines));
}

TEST(LineQueue, WaitingSubmitAndFlushReturnOnlyOnceTheTextIsWritten) {
  RecordingOutput out;
  out.delay = std::chrono::milliseconds(30);
  logger::LineQueue queue([&](std::string_view t) { return out.Write(t); }, [](int) {});
  queue.Submit("first\n", false);
  queue.Submit("second\n", false);
  EXPECT_EQ(out.All().find("second"), std::string::npos) << "the writer is slow: not out yet";
  queue.Flush();
  EXPECT_EQ(out.All(), "first\nsecond\n");
  queue.Submit("severe\n", true);
  EXPECT_EQ(out.All(), "first\nsecond\nsevere\n");
}

TEST(LineQueue, AWriteFailureIsReportedAndTheLinesCountAsDone) {
  std::vector<int> errors;
  logger::LineQueue queue([](std::string_view) { return EBADF; },
                          [&errors](int err) { errors.push_back(err); });
  queue.Submit("lost\n", true);  // returns: a failed write does not leave it waiting
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], EBADF);
}

}  // namespace
