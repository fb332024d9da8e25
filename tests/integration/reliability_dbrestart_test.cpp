// The database server stops and starts again while devices keep posting. The test runs a
// MariaDB of its own (scripts/mariadb), so that the server shared by the other tests stays up.
// While it is down every post is answered quickly with an error envelope that carries the
// client's text; once it is back posts are stored again without a restart of the service,
// and nothing answered as stored is missing or stored twice. The outage is logged once when
// it begins and once when it ends.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <thread>

#include "reliability_support.h"
#include "support/http_client.h"
#include "support/mysql_env.h"
#include "support/private_mariadb.h"
#include "support/service_process.h"

namespace reliability {
namespace {

using Kind = Outcome::Kind;

using testsupport::PrivateMariaDb;

// Waits (bounded) until pred holds.
template <class Pred>
bool WaitFor(Pred pred, std::chrono::seconds limit = std::chrono::seconds(30)) {
  auto deadline = Clock::now() + limit;
  while (!pred()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

double Ms(Clock::duration d) {
  return std::chrono::duration_cast<std::chrono::microseconds>(d).count() / 1000.0;
}

TEST(ReliabilityDatabase, RestartUnderLoadRecoversWithoutLosingAnswers) {
  const char* ctl = std::getenv("ORVANE_TEST_MYSQL_CTL");
  if (ctl == nullptr || *ctl == '\0') {
    GTEST_SKIP() << "ORVANE_TEST_MYSQL_CTL not set (run through scripts/test)";
  }
  PrivateMariaDb mariadb(ctl);
  ASSERT_TRUE(mariadb.Start()) << "private MariaDB did not start";
  const std::string db = testsupport::UniqueDatabaseName("restart");
  int port = testsupport::FreePort();
  testsupport::ServiceProcess svc(testsupport::ServiceConfigOn(mariadb.Env(), port, db, false));
  ASSERT_TRUE(svc.WaitForOutput("[服务启动完成]")) << svc.Stdout().substr(0, 3000);

  // A short pause keeps the error answers of the outage from flooding two cores.
  PostLoad load({.port = port,
                 .connections = 2 * LoadThreads(),
                 .pause = std::chrono::milliseconds(5),
                 .tag = "dbr"});
  load.Start();
  ASSERT_TRUE(WaitFor([&] { return load.Count(Kind::kStored) >= 300; }));

  Clock::time_point stop_begin = Clock::now();
  ASSERT_TRUE(mariadb.Stop());
  Clock::time_point stopped = Clock::now();
  int errors_before = load.Count(Kind::kError);
  // Down for a while: at least a second and some dozens of answers.
  ASSERT_TRUE(WaitFor([&] {
    return load.Count(Kind::kError) >= errors_before + 50 &&
           Clock::now() - stopped > std::chrono::seconds(1);
  })) << "no error answers while the database is down";
  Clock::time_point start_begin = Clock::now();
  ASSERT_TRUE(mariadb.Start()) << "private MariaDB did not start again";
  Clock::time_point started = Clock::now();

  // Recovery: the first post sent after the server answers again that is stored.
  auto first_stored_after = [&](Clock::time_point t) -> std::optional<Outcome> {
    std::optional<Outcome> first;
    for (const Outcome& o : load.Outcomes()) {
      if (o.kind == Kind::kStored && o.sent >= t && (!first || o.ended < first->ended)) first = o;
    }
    return first;
  };
  ASSERT_TRUE(WaitFor([&] { return first_stored_after(started).has_value(); }))
      << "posts do not succeed again after the database is back";
  int stored_now = load.Count(Kind::kStored);
  ASSERT_TRUE(WaitFor([&] { return load.Count(Kind::kStored) >= stored_now + 200; }));
  load.Stop();
  EXPECT_TRUE(svc.Running());

  std::vector<Outcome> outcomes = load.Outcomes();
  Clock::duration longest_down{0};
  std::map<std::string, int> down_texts;
  int down_answers = 0;
  for (const Outcome& o : outcomes) {
    EXPECT_NE(o.kind, Kind::kUnexpected) << o.detail;
    EXPECT_NE(o.kind, Kind::kNoAnswer) << "report " << o.n;
    EXPECT_NE(o.kind, Kind::kRefused);
    if (o.ended < stop_begin || o.sent > start_begin) continue;
    longest_down = std::max(longest_down, o.ended - o.sent);
    if (o.sent >= stopped && o.ended < start_begin) {
      // Sent and answered while the server was down: an error envelope with the client's
      // text. (A post that waited behind a write in flight may reach the server once it is
      // starting again, and be stored.)
      ++down_answers;
      EXPECT_EQ(o.kind, Kind::kError) << "report " << o.n;
      EXPECT_FALSE(o.detail.empty());
    }
    if (o.kind == Kind::kError) down_texts[o.detail]++;
  }
  // A guard against hanging requests, not a speed figure.
  EXPECT_LT(longest_down, std::chrono::seconds(10));
  EXPECT_GT(down_answers, 0);

  StoreCheck check = CheckStore(mariadb.Env(), db, outcomes, "dbr");
  for (const auto& p : check.problems) ADD_FAILURE() << p;
  EXPECT_GE(check.rows, check.stored_answers);

  Outcome recovered = *first_stored_after(started);
  std::cout << fmt::format(
      "[ figures ] database restart: stop took {:.0f} ms, down {:.0f} ms; {} answers while "
      "down, the longest answer {:.1f} ms; recovery: first stored post {:.1f} ms after the "
      "server answered again (its own answer took {:.1f} ms); {} posts, {} answered stored, "
      "{} errors, {} rows ({} rows of error answers: committed before the connection broke)\n",
      Ms(stopped - stop_begin), Ms(started - stopped), down_answers, Ms(longest_down),
      Ms(recovered.ended - started), Ms(recovered.ended - recovered.sent), outcomes.size(),
      check.stored_answers, load.Count(Kind::kError), check.rows,
      check.rows - check.stored_answers);
  for (const auto& [text, count] : down_texts) {
    std::cout << fmt::format("[ figures ]   {} x \"{}\"\n", count, text);
  }
  testsupport::DropDatabase(mariadb.Env(), db);
}

// With no request to notice it, the log tells when the database went and when it came back:
// one line each way, however long the outage lasts. In prefork mode the master tells it.
TEST(ReliabilityDatabase, AnOutageIsLoggedOnceWhenItBeginsAndOnceWhenItEnds) {
  const char* ctl = std::getenv("ORVANE_TEST_MYSQL_CTL");
  if (ctl == nullptr || *ctl == '\0') {
    GTEST_SKIP() << "ORVANE_TEST_MYSQL_CTL not set (run through scripts/test)";
  }
  PrivateMariaDb mariadb(ctl);
  ASSERT_TRUE(mariadb.Start()) << "private MariaDB did not start";
  const std::string db = testsupport::UniqueDatabaseName("outage");
  const std::string gone = "\t[数据源] 数据源无法访问: ";
  const std::string back = "\t[数据源] 数据源已恢复访问\n";
  for (bool prefork : {false, true}) {
    SCOPED_TRACE(prefork ? "prefork" : "single");
    int port = testsupport::FreePort();
    testsupport::ServiceProcess svc(testsupport::ServiceConfigOn(mariadb.Env(), port, db, prefork),
                                    1);
    ASSERT_TRUE(svc.WaitForOutput(prefork ? "Child PIDs ... " : "[服务启动完成]")) << svc.Stdout();
    // Serving, the one prefork worker included (a worker that cannot connect at its start
    // ends).
    ASSERT_TRUE(WaitFor([&] {
      auto r = testsupport::Fetch(port, "GET", "/bot/type/list");
      return r && r->body.starts_with(R"({"code":200,)");
    })) << svc.Stdout();

    ASSERT_TRUE(mariadb.Stop());
    ASSERT_TRUE(svc.WaitForOutput(gone)) << svc.Stdout();
    // Several more rounds of the once-a-second check find it still down.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    ASSERT_TRUE(mariadb.Start()) << "private MariaDB did not start again";
    ASSERT_TRUE(svc.WaitForOutput(back)) << svc.Stdout();
    std::string out = svc.Stdout();
    EXPECT_EQ(testsupport::CountOf(out, gone), 1) << out;
    EXPECT_EQ(testsupport::CountOf(out, back), 1) << out;
    size_t gone_at = out.find(gone), back_at = out.find(back);
    EXPECT_EQ(out.substr(out.rfind('\n', gone_at) + 24, 7), "\tERROR\t") << out;
    EXPECT_EQ(out.substr(out.rfind('\n', back_at) + 24, 6), "\tINFO\t") << out;
    EXPECT_LT(gone_at, back_at);
  }
  testsupport::DropDatabase(mariadb.Env(), db);
}

}  // namespace
}  // namespace reliability
