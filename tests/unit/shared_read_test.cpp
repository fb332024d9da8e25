// Shared reads, with coroutines on a real io_context: the same reads ready together sharing
// one run, also one that comes a pass late, a read that comes once the statement is on its
// way getting a run of its own,
// other keys apart, a failed run's error reaching all it answered; and on plain threads
// every read running at once.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <string>
#include <thread>
#include <vector>

#include "coro/fiber.h"
#include "coro/sleep.h"
#include "shared_read/flights.h"

namespace {

using shared_read::Flights;

struct Outcome {
  std::string body = "untouched";
  util::Error err;
};

// A read that counts its runs and answers "<key> run N"; it fails when fail is set.
struct CountingRead {
  int runs = 0;
  bool fail = false;
  Flights::Read For(const std::string& key) {
    return [this, key](std::string* body) {
      *body = key + " run " + std::to_string(++runs);
      return fail ? util::Error::Make(*body) : util::Error();
    };
  }
};

TEST(SharedRead, ReadsReadyTogetherShareOneRunAndOtherKeysRunApart) {
  boost::asio::io_context ioc;
  Flights flights;
  CountingRead read;
  std::vector<Outcome> a(4), b(2);
  for (auto& o : a) {
    coro::Spawn(ioc, [&] { o.err = flights.Run("a", read.For("a"), &o.body); });
  }
  for (auto& o : b) {
    coro::Spawn(ioc, [&] { o.err = flights.Run("b", read.For("b"), &o.body); });
  }
  ioc.run();
  for (const Outcome& o : a) {
    EXPECT_FALSE(o.err);
    EXPECT_EQ(o.body, "a run 1");
  }
  for (const Outcome& o : b) EXPECT_EQ(o.body, "b run 2");
  EXPECT_EQ(read.runs, 2);
  EXPECT_EQ(flights.Forming(), 0u);
}

TEST(SharedRead, AReadMadeReadyWhileTheRunFormsStillJoinsIt) {
  boost::asio::io_context ioc;
  Flights flights;
  CountingRead read;
  Outcome lead, ready, later;
  coro::Spawn(ioc, [&] { lead.err = flights.Run("k", read.For("k"), &lead.body); });
  coro::Spawn(ioc, [&] {
    // Starts only after the lead's first pass, as a request read meanwhile would.
    coro::Spawn(ioc, [&] { later.err = flights.Run("k", read.For("k"), &later.body); });
    ready.err = flights.Run("k", read.For("k"), &ready.body);
  });
  ioc.run();
  EXPECT_EQ(lead.body, "k run 1");
  EXPECT_EQ(ready.body, "k run 1");
  EXPECT_EQ(later.body, "k run 1");
  EXPECT_EQ(read.runs, 1);
}

TEST(SharedRead, AReadThatComesAfterOnePassThatBroughtNobodyStillJoins) {
  boost::asio::io_context ioc;
  Flights flights;
  CountingRead read;
  Outcome lead, late;
  coro::Spawn(ioc, [&] { lead.err = flights.Run("k", read.For("k"), &lead.body); });
  coro::Spawn(ioc, [&] {
    // Comes a pass late, as a request of another io thread often does: the lead's first
    // pass brings nobody.
    coro::YieldOnce();
    late.err = flights.Run("k", read.For("k"), &late.body);
  });
  ioc.run();
  EXPECT_EQ(lead.body, "k run 1");
  EXPECT_EQ(late.body, "k run 1");
  EXPECT_EQ(read.runs, 1);
}

TEST(SharedRead, AReadThatComesOnceTheStatementIsOnItsWayGetsARunOfItsOwn) {
  boost::asio::io_context ioc;
  Flights flights;
  int runs = 0;
  Outcome first, late;
  // The first run, while it reads, lets a second read of the same key start.
  Flights::Read read = [&](std::string* body) {
    int run = ++runs;
    if (run == 1) {
      coro::Spawn(ioc, [&] {
        late.err = flights.Run(
            "k", [&](std::string* b) { return read(b); }, &late.body);
      });
    }
    *body = "run " + std::to_string(run);
    return util::Error();
  };
  coro::Spawn(ioc, [&] { first.err = flights.Run("k", read, &first.body); });
  ioc.run();
  EXPECT_EQ(first.body, "run 1");
  EXPECT_EQ(late.body, "run 2");
  EXPECT_EQ(runs, 2);
}

TEST(SharedRead, AFailedRunGivesItsErrorToEveryoneItAnswered) {
  boost::asio::io_context ioc;
  Flights flights;
  CountingRead read;
  read.fail = true;
  std::vector<Outcome> outcomes(3);
  for (auto& o : outcomes) {
    coro::Spawn(ioc, [&] { o.err = flights.Run("k", read.For("k"), &o.body); });
  }
  ioc.run();
  for (size_t i = 0; i < outcomes.size(); ++i) {
    ASSERT_TRUE(outcomes[i].err);
    EXPECT_EQ(outcomes[i].err.Text(), "k run 1");
    // The one that ran keeps what it wrote; the others' bodies are left alone.
    EXPECT_EQ(outcomes[i].body, i == 0 ? "k run 1" : "untouched");
  }
  EXPECT_EQ(read.runs, 1);
}

TEST(SharedRead, OnPlainThreadsEveryReadRunsAtOnceInItsOwnThread) {
  Flights flights;
  std::vector<std::thread::id> ran_in(4);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < ran_in.size(); ++i) {
    threads.emplace_back([&, i] {
      std::string body;
      EXPECT_FALSE(flights.Run(
          "k",
          [&](std::string* out) {
            ran_in[i] = std::this_thread::get_id();
            *out = "x";
            return util::Error();
          },
          &body));
      EXPECT_EQ(body, "x");
      EXPECT_EQ(ran_in[i], std::this_thread::get_id());
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(flights.Forming(), 0u);
}

}  // namespace
