// Many connections at once: 10,000 idle keep-alive connections stay open and usable while
// another client keeps posting, and 1,000 connections that send their request head one byte
// per second do not hold up other clients. Latencies and memory are printed, not asserted.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <iostream>
#include <memory>
#include <thread>

#include "reliability_support.h"
#include "support/http_client.h"
#include "support/mysql_env.h"
#include "support/service_process.h"

namespace reliability {
namespace {

using testsupport::HttpClient;
using testsupport::HttpResponse;

const std::vector<std::string> kJson = {"Content-Type: application/json"};

struct Latencies {
  int answered = 0;
  int failed = 0;
  std::vector<double> ms;
  std::string Summary() {
    if (ms.empty()) return "none";
    std::sort(ms.begin(), ms.end());
    return fmt::format("median {:.2f} ms, p99 {:.2f} ms, max {:.2f} ms", ms[ms.size() / 2],
                       ms[ms.size() * 99 / 100], ms.back());
  }
};

// count location posts on one keep-alive connection, each answer checked.
Latencies PostSeries(int port, const std::string& tag, int first, int count) {
  Latencies out;
  HttpClient client;
  for (int i = first; i < first + count; ++i) {
    if (!client.Connected() && !client.Connect(port)) {
      ++out.failed;
      continue;
    }
    auto t0 = Clock::now();
    auto r = client.Request("POST", "/record/location/post", kJson, LocationBody(tag, i));
    model::LocationRecord record;
    if (r && r->status == 200 && StoredRecord(r->body, &record)) {
      ++out.answered;
      out.ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    } else {
      ++out.failed;
      client.Close();
    }
  }
  return out;
}

// Runs fn(i) for i in [0, n) on several threads.
template <class Fn>
void Parallel(int n, const Fn& fn) {
  int threads = LoadThreads();
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      for (int i = t; i < n; i += threads) fn(i);
    });
  }
  for (auto& th : pool) th.join();
}

class ReliabilityConnections : public testing::Test {
 protected:
  void SetUp() override {
    env_ = testsupport::GetMysqlEnv();
    if (!env_.Available()) GTEST_SKIP() << "no MariaDB given (run through scripts/test)";
    db_ = testsupport::UniqueDatabaseName("conns");
    port_ = testsupport::FreePort();
  }
  void TearDown() override {
    if (env_.Available()) testsupport::DropDatabase(env_, db_);
  }
  testsupport::MysqlEnv env_;
  std::string db_;
  int port_ = 0;
};

TEST_F(ReliabilityConnections, TenThousandIdleKeepAliveConnectionsStayOpen) {
  constexpr int kIdle = 10000;
  // This process holds one end of every connection; the service (which inherits the limit
  // and raises its own to the hard limit) the other.
  size_t limit = RaiseOpenFileLimit(kIdle + 500);
  if (limit < kIdle + 500) {
    GTEST_SKIP() << "open-file limit " << limit << " is below " << kIdle + 500
                 << " (raise the hard limit, ulimit -Hn)";
  }
  testsupport::ServiceProcess svc(testsupport::ServiceConfig(port_, db_));
  ASSERT_TRUE(svc.WaitForOutput("[服务启动完成]")) << svc.Stdout().substr(0, 3000);
  Latencies before = PostSeries(port_, "idle", 0, 300);
  ASSERT_EQ(before.failed, 0);
  long rss_before = ResidentKiB(svc.Pid());

  // Each connection is served once (so it is a kept-alive connection), then left idle.
  std::vector<HttpClient> idle(kIdle);
  std::atomic<int> opened{0};
  Parallel(kIdle, [&](int i) {
    if (!idle[i].Connect(port_)) return;
    auto r = idle[i].Request("OPTIONS", "/x");
    if (r && r->status == 204) opened++;
  });
  ASSERT_EQ(opened, kIdle) << "connections opened and answered";
  long rss_open = ResidentKiB(svc.Pid());

  Latencies during = PostSeries(port_, "idle", 1000, 300);
  EXPECT_EQ(during.failed, 0) << "the other client's posts are answered";

  // Every idle connection is still open and serves a further request.
  std::atomic<int> still{0};
  Parallel(kIdle, [&](int i) {
    auto r = idle[i].Request("OPTIONS", "/x");
    if (r && r->status == 204) still++;
  });
  EXPECT_EQ(still, kIdle) << "idle keep-alive connections that were closed or failed";
  EXPECT_TRUE(svc.Running());
  std::cout << fmt::format(
      "[ figures ] 10,000 idle keep-alive connections: resident memory {} KiB before, {} KiB "
      "with them open ({:.1f} KiB each); other client's posts before: {}; with them open: {}; "
      "{} of {} still open afterwards\n",
      rss_before, rss_open, (rss_open - rss_before) / static_cast<double>(kIdle), before.Summary(),
      during.Summary(), still.load(), kIdle);
}

TEST_F(ReliabilityConnections, SlowHeadsDoNotStallOtherClients) {
  constexpr int kSlow = 1000;
  constexpr int kSeconds = 5;
  size_t limit = RaiseOpenFileLimit(kSlow + 300);
  if (limit < kSlow + 300) GTEST_SKIP() << "open-file limit " << limit << " too low";
  testsupport::ServiceProcess svc(testsupport::ServiceConfig(port_, db_));
  ASSERT_TRUE(svc.WaitForOutput("[服务启动完成]")) << svc.Stdout().substr(0, 3000);
  Latencies before = PostSeries(port_, "slow", 0, 200);
  ASSERT_EQ(before.failed, 0);

  const std::string head = "GET /slow/path HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  std::vector<HttpClient> slow(kSlow);
  for (auto& c : slow) ASSERT_TRUE(c.Connect(port_));
  std::atomic<bool> trickling{true};
  std::thread trickle([&] {
    // One byte per connection per second.
    for (int s = 0; s < kSeconds; ++s) {
      auto tick = Clock::now();
      for (auto& c : slow) c.Send(head.substr(s, 1));
      std::this_thread::sleep_until(tick + std::chrono::seconds(1));
    }
    trickling = false;
  });
  // The other client posts for as long as the heads trickle in.
  Latencies during;
  int next = 1000;
  while (trickling) {
    Latencies part = PostSeries(port_, "slow", next, 50);
    next += 50;
    during.answered += part.answered;
    during.failed += part.failed;
    during.ms.insert(during.ms.end(), part.ms.begin(), part.ms.end());
  }
  trickle.join();
  EXPECT_EQ(during.failed, 0);
  EXPECT_GT(during.answered, 0);

  // The slow connections were kept: the rest of each head gets its answer.
  std::atomic<int> answered{0};
  Parallel(kSlow, [&](int i) {
    HttpResponse r;
    if (slow[i].Send(head.substr(kSeconds)) && slow[i].Read(&r) && r.status == 404) answered++;
  });
  EXPECT_EQ(answered, kSlow);
  EXPECT_TRUE(svc.Running());
  std::cout << fmt::format(
      "[ figures ] 1,000 heads sent one byte per second for {} s: other client's posts "
      "before: {}; during: {} ({} posts); {} slow requests answered at the end\n",
      kSeconds, before.Summary(), during.Summary(), during.answered, answered.load());
}

}  // namespace
}  // namespace reliability
