// The service under load against the MariaDB of scripts/test: concurrent writes (single and
// prefork), a stop signal while requests are in flight, and configuration changes while
// clients keep posting. Every answered-as-stored report must be in the table exactly once.
#include <gtest/gtest.h>
#include <signal.h>

#include <fmt/format.h>

#include <iostream>
#include <memory>
#include <set>
#include <thread>

#include "reliability_support.h"
#include "support/http_client.h"
#include "support/mysql_env.h"
#include "support/service_process.h"

namespace reliability {
namespace {

using Kind = Outcome::Kind;
using testsupport::ServiceProcess;

class ReliabilityLoad : public testing::Test {
 protected:
  void SetUp() override {
    env_ = testsupport::GetMysqlEnv();
    if (!env_.Available()) GTEST_SKIP() << "no MariaDB given (run through scripts/test)";
    db_ = testsupport::UniqueDatabaseName("reliab");
    port_ = testsupport::FreePort();
  }
  void TearDown() override {
    if (env_.Available()) testsupport::DropDatabase(env_, db_);
  }

  // Waits (bounded) until the load has this many outcomes.
  static void WaitDone(const PostLoad& load, int count) {
    auto limit = Clock::now() + std::chrono::seconds(60);
    while (load.Done() < count && Clock::now() < limit) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  void ExpectStoreConsistent(const std::vector<Outcome>& outcomes, const std::string& tag,
                             size_t* rows = nullptr, const std::string& db = "") {
    StoreCheck check = CheckStore(env_, db.empty() ? db_ : db, outcomes, tag);
    for (const auto& p : check.problems) ADD_FAILURE() << p;
    if (rows) *rows = check.rows;
  }

  testsupport::MysqlEnv env_;
  std::string db_;
  int port_ = 0;
};

// The status of GET /bot/type/list/: 200 with lenient routing, 404 with strict routing.
int StrictStatus(int port) {
  auto r = testsupport::Fetch(port, "GET", "/bot/type/list/");
  return r ? r->status : -1;
}

std::string FirstOther(const std::vector<Outcome>& outcomes, Kind wanted) {
  for (const auto& o : outcomes) {
    if (o.kind != wanted) return fmt::format("kind {} {}", static_cast<int>(o.kind), o.detail);
  }
  return "";
}

TEST_F(ReliabilityLoad, TwoThousandConcurrentPostsGiveTwoThousandRows) {
  for (bool prefork : {false, true}) {
    SCOPED_TRACE(prefork ? "prefork" : "single process");
    std::string db = db_ + (prefork ? "_p" : "_s");
    int port = testsupport::FreePort();
    // Several workers where the machine has the processors; at least two.
    ServiceProcess svc(testsupport::ServiceConfig(port, db, prefork), prefork ? 3 : 0);
    ASSERT_TRUE(svc.WaitForOutput(prefork ? "Child PIDs" : "[服务启动完成]"))
        << svc.Stdout().substr(0, 3000);
    if (prefork) {
      ASSERT_GE(testsupport::ChildPidsFromBanner(svc.Stdout()).size(), 2u)
          << svc.Stdout().substr(0, 3000);
      // The workers listen shortly after the banner.
      for (int i = 0; i < 200 && !testsupport::Fetch(port, "GET", "/x"); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    const std::string tag = prefork ? "cwp" : "cws";
    PostLoad load({.port = port, .connections = 32, .total = 2000, .tag = tag});
    load.Start();
    load.Join();
    std::vector<Outcome> outcomes = load.Outcomes();
    EXPECT_EQ(load.Count(Kind::kStored), 2000) << FirstOther(outcomes, Kind::kStored);

    std::set<std::string> ids;
    for (const auto& o : outcomes) ids.insert(o.record.Id);
    EXPECT_EQ(ids.size(), 2000u) << "every id unique";
    size_t rows = 0;
    ExpectStoreConsistent(outcomes, tag, &rows, db);
    EXPECT_EQ(rows, 2000u);
    EXPECT_EQ(testsupport::QueryScalar(env_, db, "SELECT COUNT(*) FROM location_record"), "2000");
    std::cout << fmt::format(
        "[ figures ] concurrent writes ({}): 2000 posted from 32 connections, "
        "{} answered stored, {} rows found, {} distinct ids\n",
        prefork ? "prefork" : "single", load.Count(Kind::kStored), rows, ids.size());
    svc.Signal(SIGTERM);
    EXPECT_EQ(svc.WaitExit(), 0) << svc.Stdout().substr(0, 3000);
    testsupport::DropDatabase(env_, db);
  }
}

TEST_F(ReliabilityLoad, SigtermAnswersEveryRequestInFlightThenExitsZero) {
  ServiceProcess svc(testsupport::ServiceConfig(port_, db_));
  ASSERT_TRUE(svc.WaitForOutput("[服务启动完成]")) << svc.Stdout().substr(0, 3000);
  PostLoad load(
      {.port = port_, .connections = 4 * LoadThreads(), .stop_on_refused = true, .tag = "term"});
  load.Start();
  WaitDone(load, 300);
  load.Mark();
  svc.Signal(SIGTERM);
  Clock::time_point signalled = Clock::now();
  int status = svc.WaitExit(std::chrono::seconds(15));
  auto exit_after = Clock::now() - signalled;
  load.Join();  // every connection ends: closed after its answer, then refused
  EXPECT_EQ(status, 0) << svc.Stdout().substr(0, 3000);

  std::vector<Outcome> outcomes = load.Outcomes();
  int in_flight = 0, in_flight_answered = 0, after = 0, after_answered = 0;
  for (const Outcome& o : outcomes) {
    if (o.kind == Kind::kRefused) continue;
    if (o.sent_before_mark) {
      // Sent whole before the signal: its full answer must come back.
      EXPECT_EQ(o.kind, Kind::kStored) << "report " << o.n << ": " << o.detail;
      if (o.ended >= signalled) {
        ++in_flight;
        if (o.kind == Kind::kStored) ++in_flight_answered;
      }
    } else {
      // Sent while the server was stopping: answered in full, or the connection closed
      // without a byte of an answer; never a broken answer.
      ++after;
      EXPECT_TRUE(o.kind == Kind::kStored || o.kind == Kind::kNoAnswer)
          << "report " << o.n << ": " << o.detail;
      EXPECT_FALSE(o.partial);
      if (o.kind == Kind::kStored) ++after_answered;
    }
  }
  size_t rows = 0;
  ExpectStoreConsistent(outcomes, "term", &rows);
  std::cout << fmt::format(
      "[ figures ] SIGTERM: {} requests in flight at the signal, {} answered in full; {} sent "
      "during the stop, {} answered; exit status {} after {} ms; {} answered stored, {} rows\n",
      in_flight, in_flight_answered, after, after_answered, status,
      std::chrono::duration_cast<std::chrono::milliseconds>(exit_after).count(),
      load.Count(Kind::kStored), rows);
}

// Clients post throughout while the file is rewritten: once with the address unchanged,
// once broken. refused and lost count what the clients saw.
struct ReloadRun {
  int stored = 0, refused = 0, no_answer = 0, other = 0;
};

TEST_F(ReliabilityLoad, ReloadUnderLoadLosesNothingAndABrokenFileKeepsTheService) {
  std::string config = testsupport::ServiceConfig(port_, db_);
  ServiceProcess svc(config);
  ASSERT_TRUE(svc.WaitForOutput("[服务启动完成]")) << svc.Stdout().substr(0, 3000);
  // Fresh connections show refused connections; keep-alive ones show requests lost on a
  // connection that the old server closed.
  PostLoad fresh({.port = port_, .connections = 4, .keep_alive = false, .tag = "rlf"});
  PostLoad kept({.port = port_, .connections = 4, .resend_after_idle_close = true, .tag = "rlk"});
  fresh.Start();
  kept.Start();
  WaitDone(fresh, 200);
  ASSERT_EQ(StrictStatus(port_), 200);
  svc.WriteConfig(testsupport::ServiceConfig(port_, db_, false, "StrictRouting = true\n"));
  ASSERT_TRUE(svc.WaitForOutput("[√] [配置已重新加载]")) << svc.Stdout().substr(0, 3000);
  WaitDone(fresh, fresh.Done() + 200);
  EXPECT_EQ(StrictStatus(port_), 404) << "the new settings serve";

  // A file that is no TOML any more: the reader keeps the settings it had.
  svc.WriteConfig("[Server]\nAddr = 'broken\n");
  for (int i = 0; i < 1000 && svc.Stderr().find("error reading config file") == std::string::npos;
       ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_NE(svc.Stderr().find("error reading config file"), std::string::npos) << svc.Stderr();
  WaitDone(fresh, fresh.Done() + 200);
  // Settings that do not decode: the running service stays.
  svc.WriteConfig(testsupport::ServiceConfig(port_, db_, false, "StrictRouting = 'yes'\n"));
  ASSERT_TRUE(svc.WaitForOutput("配置文件解析失败: ")) << svc.Stdout().substr(0, 3000);
  WaitDone(fresh, fresh.Done() + 200);
  fresh.Stop();
  kept.Stop();
  EXPECT_TRUE(svc.Running());
  EXPECT_EQ(StrictStatus(port_), 404) << "the last good settings still serve";

  EXPECT_EQ(fresh.Count(Kind::kRefused), 0) << "no connection refused";
  EXPECT_EQ(fresh.Count(Kind::kNoAnswer), 0) << "no request lost";
  EXPECT_EQ(fresh.Count(Kind::kStored), fresh.Done())
      << FirstOther(fresh.Outcomes(), Kind::kStored);
  EXPECT_EQ(kept.Count(Kind::kRefused), 0);
  EXPECT_EQ(kept.Count(Kind::kNoAnswer), 0) << "no keep-alive request lost";
  EXPECT_EQ(kept.Count(Kind::kStored), kept.Done()) << FirstOther(kept.Outcomes(), Kind::kStored);
  ExpectStoreConsistent(fresh.Outcomes(), "rlf");
  ExpectStoreConsistent(kept.Outcomes(), "rlk");
  std::cout << fmt::format(
      "[ figures ] reload (single): {} + {} posts, refused connections {}, requests without "
      "answer {} (fresh) / {} (keep-alive), keep-alive requests resent after an idle close "
      "{}\n",
      fresh.Done(), kept.Done(), fresh.Count(Kind::kRefused) + kept.Count(Kind::kRefused),
      fresh.Count(Kind::kNoAnswer), kept.Count(Kind::kNoAnswer), kept.Resent());
}

TEST_F(ReliabilityLoad, PreforkReloadUnderLoadKeepsServing) {
  ServiceProcess svc(testsupport::ServiceConfig(port_, db_, true), 3);
  ASSERT_TRUE(svc.WaitForOutput("Child PIDs")) << svc.Stdout().substr(0, 3000);
  for (int i = 0; i < 200 && !testsupport::Fetch(port_, "GET", "/x"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  PostLoad fresh({.port = port_, .connections = 4, .keep_alive = false, .tag = "rpf"});
  fresh.Start();
  WaitDone(fresh, 200);
  ASSERT_EQ(StrictStatus(port_), 200);
  // Two changes in a row: the second set starts while the first old one may still drain.
  svc.WriteConfig(testsupport::ServiceConfig(port_, db_, true, "StrictRouting = true\n"));
  ASSERT_TRUE(svc.WaitForOutput("[√] [配置已重新加载]")) << svc.Stdout().substr(0, 3000);
  WaitDone(fresh, fresh.Done() + 300);
  svc.WriteConfig(testsupport::ServiceConfig(port_, db_, true, "StrictRouting = true\n#\n"));
  ASSERT_TRUE(svc.WaitForOutput("[√] [配置已重新加载]", 2)) << svc.Stdout().substr(0, 3000);
  WaitDone(fresh, fresh.Done() + 300);
  fresh.Stop();
  EXPECT_TRUE(svc.Running());
  EXPECT_EQ(StrictStatus(port_), 404);
  // Connections that the kernel had queued on an old worker's socket when it closed are
  // reset: measured, not required to be zero. What was answered as stored is stored.
  EXPECT_EQ(fresh.Count(Kind::kUnexpected), 0) << FirstOther(fresh.Outcomes(), Kind::kStored);
  EXPECT_EQ(fresh.Count(Kind::kError), 0) << FirstOther(fresh.Outcomes(), Kind::kStored);
  ExpectStoreConsistent(fresh.Outcomes(), "rpf");
  std::cout << fmt::format(
      "[ figures ] reload (prefork): {} posts, {} stored, refused connections {}, requests "
      "without answer (reset) {}\n",
      fresh.Done(), fresh.Count(Kind::kStored), fresh.Count(Kind::kRefused),
      fresh.Count(Kind::kNoAnswer));
}

}  // namespace
}  // namespace reliability
