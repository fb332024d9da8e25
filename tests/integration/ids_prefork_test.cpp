// Identifiers in prefork: every worker of every set draws from the host's one state, so
// that posts spread over eight workers and two replaced sets (the old ones draining while
// the new ones serve) never get an identifier twice.
#include <gtest/gtest.h>
#include <signal.h>

#include <fmt/format.h>

#include <iostream>
#include <set>
#include <thread>

#include "reliability_support.h"
#include "support/http_client.h"
#include "support/mysql_env.h"
#include "support/service_process.h"

namespace reliability {
namespace {

using Kind = Outcome::Kind;

constexpr int kWorkers = 8;
constexpr int kPosts = 100000;

// Waits (bounded) until the load has this many outcomes.
void WaitDone(const PostLoad& load, int count) {
  auto limit = Clock::now() + std::chrono::seconds(120);
  while (load.Done() < count && Clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Waits (bounded) until a new connection is answered with this Server header: a worker of
// the new set serves.
bool WaitForHeader(int port, const std::string& header) {
  for (int i = 0; i < 2000; ++i) {
    auto r = testsupport::Fetch(port, "GET", "/x");
    if (r && r->Header("Server") == header) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(PreforkIdentifiers, EightWorkersAndTwoReloadsNeverRepeatAnIdentifier) {
  testsupport::MysqlEnv env = testsupport::GetMysqlEnv();
  if (!env.Available()) GTEST_SKIP() << "no MariaDB given (run through scripts/test)";
  std::string db = testsupport::UniqueDatabaseName("ids");
  int port = testsupport::FreePort();
  auto config = [&](const std::string& header) {
    std::string text = testsupport::ServiceConfig(port, db, true);
    const std::string stock = "ServerHeader = 'KelmServer'";
    return text.replace(text.find(stock), stock.size(), "ServerHeader = '" + header + "'");
  };
  {
    // Eight workers where the machine has eight processors, as many as it has otherwise.
    testsupport::ServiceProcess svc(config("First"), kWorkers);
    ASSERT_TRUE(svc.WaitForOutput("Child PIDs")) << svc.Stdout().substr(0, 3000);
    ASSERT_TRUE(WaitForHeader(port, "First"));

    PostLoad load({.port = port,
                   .connections = 32,
                   .total = kPosts,
                   .resend_after_idle_close = true,
                   .tag = "ids"});
    load.Start();
    // Each change replaces the whole set while the posts go on.
    WaitDone(load, kPosts / 4);
    svc.WriteConfig(config("Second"));
    EXPECT_TRUE(WaitForHeader(port, "Second"));
    WaitDone(load, kPosts / 2);
    svc.WriteConfig(config("Third"));
    EXPECT_TRUE(WaitForHeader(port, "Third"));
    load.Join();
    EXPECT_TRUE(svc.Running());

    std::vector<Outcome> outcomes = load.Outcomes();
    std::set<std::string> ids;
    for (const Outcome& o : outcomes) {
      if (o.kind == Kind::kStored) ids.insert(o.record.Id);
    }
    // An identifier issued twice fails the second insert (the id is the primary key).
    EXPECT_EQ(load.Count(Kind::kError), 0) << "an insert failed";
    EXPECT_EQ(load.Count(Kind::kUnexpected), 0);
    EXPECT_EQ(ids.size(), static_cast<size_t>(load.Count(Kind::kStored))) << "an id repeated";
    // Only a request caught on an old worker's closing socket may go unanswered.
    EXPECT_GE(load.Count(Kind::kStored), kPosts - 100);
    StoreCheck check = CheckStore(env, db, outcomes, "ids");
    for (const auto& p : check.problems) ADD_FAILURE() << p;
    EXPECT_EQ(check.rows, ids.size());
    std::cout << fmt::format(
        "[ figures ] prefork identifiers: {} posts over {} workers and two reloads, {} stored "
        "with {} distinct ids, {} without answer, {} resent after an idle close\n",
        kPosts, testsupport::ChildPidsFromBanner(svc.Stdout()).size(), load.Count(Kind::kStored),
        ids.size(), load.Count(Kind::kNoAnswer), load.Resent());
    svc.Signal(SIGTERM);
    EXPECT_EQ(svc.WaitExit(), 0);
  }
  testsupport::DropDatabase(env, db);
}

}  // namespace
}  // namespace reliability
