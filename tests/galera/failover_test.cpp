// Two instances on a three-node Galera cluster while posts arrive from 32 connections:
// node 1, the first server of instance A, is killed in the middle and started again. Every
// post answered as stored is on the surviving nodes exactly once, A answers again soon
// after the kill, and once node 1 is back A's writes go to it again.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <iostream>
#include <map>
#include <set>
#include <sstream>

#include "cluster.h"
#include "reliability_support.h"
#include "support/http_client.h"

namespace galera_test {
namespace {

using reliability::Outcome;
using Kind = Outcome::Kind;

double Ms(Clock::duration d) {
  return std::chrono::duration_cast<std::chrono::microseconds>(d).count() / 1000.0;
}

// Write sets that node i sent to the cluster: only statements run on node i count.
// A sample of the metrics text served on 127.0.0.1:admin_port, by its exact name (-1 when
// absent).
double Metric(int admin_port, const std::string& name) {
  auto r = testsupport::Fetch(admin_port, "GET", "/metrics");
  if (!r) return -1;
  const std::string key = "\n" + name + " ";
  size_t at = r->body.find(key);
  return at == std::string::npos ? -1 : std::stod(r->body.substr(at + key.size()));
}

long Replicated(const Cluster& cluster, int i) {
  return std::atol(testsupport::QueryScalar(cluster.Node(i), "",
                                            "SELECT VARIABLE_VALUE FROM "
                                            "information_schema.GLOBAL_STATUS WHERE "
                                            "VARIABLE_NAME = 'WSREP_REPLICATED'")
                       .c_str());
}

// Answered-as-stored reports of a load that node i lacks, and reports stored there twice.
struct Tally {
  int lost = 0;
  int duplicated = 0;
};
Tally Count(const Cluster& cluster, int i, const std::string& db,
            const std::vector<Outcome>& outcomes, const std::string& tag) {
  std::multiset<std::string> ids, descriptions;
  for (const auto& row : testsupport::QueryRows(
           cluster.Node(i), db,
           fmt::format("SELECT id, description FROM location_record WHERE description LIKE "
                       "'{}-%'",
                       tag))) {
    ids.insert(row[0]);
    descriptions.insert(row[1]);
  }
  Tally t;
  for (const Outcome& o : outcomes) {
    if (o.kind == Kind::kStored && !ids.contains(o.record.Id)) ++t.lost;
  }
  for (auto it = descriptions.begin(); it != descriptions.end();
       it = descriptions.upper_bound(*it)) {
    if (descriptions.count(*it) > 1) ++t.duplicated;
  }
  return t;
}

TEST(GaleraFailover, ANodeKilledUnderLoadLosesNothingAndTheInstanceReturnsToIt) {
  std::optional<Cluster> cluster = Cluster::FromEnv();
  ASSERT_TRUE(cluster) << "run through scripts/test: ORVANE_TEST_GALERA_* are not set";
  ASSERT_TRUE(cluster->AllUp());
  const std::string db = testsupport::UniqueDatabaseName("galera_kill");
  // The admin listeners show that the posts went out in groups.
  auto admin = [](int port) { return fmt::format("[Admin]\nAddr = '127.0.0.1:{}'\n", port); };
  int port_a = testsupport::FreePort(), admin_a = testsupport::FreePort();
  Instance a(cluster->ServiceConfig(port_a, db, {1, 2, 3}, 1) + admin(admin_a), port_a);
  ASSERT_TRUE(a.WaitServing()) << a.process->Stdout().substr(0, 3000);
  int port_b = testsupport::FreePort(), admin_b = testsupport::FreePort();
  Instance b(cluster->ServiceConfig(port_b, db, {2, 3, 1}, 2) + admin(admin_b), port_b);
  ASSERT_TRUE(b.WaitServing()) << b.process->Stdout().substr(0, 3000);

  reliability::PostLoad load_a({.port = port_a, .connections = 16, .tag = "ka"});
  reliability::PostLoad load_b({.port = port_b, .connections = 16, .tag = "kb"});
  load_a.Start();
  load_b.Start();
  ASSERT_TRUE(WaitFor(
      [&] { return load_a.Count(Kind::kStored) >= 300 && load_b.Count(Kind::kStored) >= 300; }));

  // The load may have made a node miss the cluster's fast failure detection: the kill is of
  // one node of three, so every node is in the cluster again first.
  auto all_in = [&] {
    for (int i = 1; i <= cluster->Size(); ++i) {
      if (cluster->Status(i, "WSREP_CLUSTER_SIZE") != cluster->Size()) return false;
    }
    return true;
  };
  ASSERT_TRUE(WaitFor(all_in)) << "a node stays out of the cluster under the load";
  ASSERT_TRUE(cluster->Kill(1));
  // The node is gone once Kill returns. A answers again: the first post through A sent from
  // then on that is stored (by another node).
  Clock::time_point killed = Clock::now();
  auto first_stored_after = [&](Clock::time_point t) -> std::optional<Outcome> {
    std::optional<Outcome> first;
    for (const Outcome& o : load_a.Outcomes()) {
      if (o.kind == Kind::kStored && o.sent >= t && (!first || o.ended < first->ended)) first = o;
    }
    return first;
  };
  // What each load got since the kill, and the end of A's log, for a run where A stays away.
  auto since_kill = [&] {
    std::string text;
    for (auto* load : {&load_a, &load_b}) {
      std::map<std::string, int> kinds;
      for (const Outcome& o : load->Outcomes()) {
        if (o.sent >= killed)
          ++kinds[fmt::format("{} {}", static_cast<int>(o.kind), o.detail.substr(0, 120))];
      }
      text += load == &load_a ? "A since the kill:" : "\nB since the kill:";
      for (const auto& [k, n] : kinds) text += fmt::format(" [{}] x{}", k, n);
    }
    for (int i = 1; i <= cluster->Size(); ++i) {
      text += fmt::format("\nnode {}: {}, cluster size {}", i,
                          testsupport::QueryScalar(cluster->Node(i), "",
                                                   "SELECT VARIABLE_VALUE FROM "
                                                   "information_schema.GLOBAL_STATUS WHERE "
                                                   "VARIABLE_NAME = 'WSREP_CLUSTER_STATUS'"),
                          cluster->Status(i, "WSREP_CLUSTER_SIZE"));
    }
    const std::string log = a.process->Stdout();
    return text + "\nA's log ends:\n" + log.substr(log.size() > 4000 ? log.size() - 4000 : 0);
  };
  ASSERT_TRUE(WaitFor([&] { return first_stored_after(killed).has_value(); })) << since_kill();
  Clock::duration failover = first_stored_after(killed)->ended - killed;
  int stored_a = load_a.Count(Kind::kStored), stored_b = load_b.Count(Kind::kStored);
  ASSERT_TRUE(WaitFor([&] {
    return load_a.Count(Kind::kStored) >= stored_a + 300 &&
           load_b.Count(Kind::kStored) >= stored_b + 300;
  }));

  // Node 1 rejoins; A's writes go to it again (write sets sent by node 1 grow).
  Clock::time_point restart = Clock::now();
  ASSERT_TRUE(cluster->StartNode(1));
  Clock::time_point synced = Clock::now();
  long base = Replicated(*cluster, 1);
  ASSERT_TRUE(WaitFor([&] { return Replicated(*cluster, 1) >= base + 200; }))
      << "instance A does not return to node 1";
  Clock::time_point returned = Clock::now();
  load_a.Stop();
  load_b.Stop();
  ASSERT_TRUE(cluster->Settled());

  EXPECT_LT(failover, std::chrono::seconds(2)) << "A answered again only after the limit";
  // What clients of A saw around the kill: the longest wait for an answer.
  Clock::duration longest{0};
  for (const Outcome& o : load_a.Outcomes()) {
    if (o.ended >= killed - std::chrono::seconds(1) && o.sent <= killed + std::chrono::seconds(2)) {
      longest = std::max(longest, o.ended - o.sent);
    }
  }
  Tally tally[2][2];
  for (int node : {2, 3}) {
    for (auto* load : {&load_a, &load_b}) {
      const std::string tag = load == &load_a ? "ka" : "kb";
      std::vector<Outcome> outcomes = load->Outcomes();
      for (const Outcome& o : outcomes) {
        EXPECT_NE(o.kind, Kind::kUnexpected) << o.detail;
        EXPECT_NE(o.kind, Kind::kNoAnswer) << tag << " report " << o.n;
        EXPECT_NE(o.kind, Kind::kRefused);
      }
      reliability::StoreCheck check =
          reliability::CheckStore(cluster->Node(node), db, outcomes, tag);
      for (const auto& p : check.problems) ADD_FAILURE() << "node " << node << ": " << p;
      tally[node - 2][load == &load_a ? 0 : 1] = Count(*cluster, node, db, outcomes, tag);
    }
  }
  EXPECT_TRUE(a.process->Running());
  EXPECT_TRUE(b.process->Running());
  // A's moves and returns as logged, for a run where they are not one of each per worker.
  auto moves = [&] {
    std::string lines;
    std::istringstream log(a.process->Stdout());
    for (std::string line; std::getline(log, line);) {
      if (line.find("改用") != std::string::npos) lines += line + "\n";
    }
    return lines;
  };
  EXPECT_EQ(testsupport::CountOf(a.process->Stdout(), "不可用, 改用"), 2)
      << "each worker of A logs its move once\n"
      << moves();
  EXPECT_EQ(testsupport::CountOf(a.process->Stdout(), "已就绪, 改用它"), 2)
      << "each worker of A logs its return once";
  std::cout << fmt::format(
      "[ figures ] node kill: A answered again {:.0f} ms after the kill (longest answer of A "
      "around it {:.0f} ms); A: {} stored, {} "
      "errors; B: {} stored, {} errors; lost/duplicated on node 2: A {}/{}, B {}/{}; node 3: "
      "A {}/{}, B {}/{}; node 1 synced {:.0f} ms after its start, A's writes back on it "
      "{:.0f} ms later\n",
      Ms(failover), Ms(longest), load_a.Count(Kind::kStored), load_a.Count(Kind::kError),
      load_b.Count(Kind::kStored), load_b.Count(Kind::kError), tally[0][0].lost,
      tally[0][0].duplicated, tally[0][1].lost, tally[0][1].duplicated, tally[1][0].lost,
      tally[1][0].duplicated, tally[1][1].lost, tally[1][1].duplicated, Ms(synced - restart),
      Ms(returned - synced));
  for (const auto& t : tally) {
    for (const auto& one : t) {
      EXPECT_EQ(one.lost, 0);
      EXPECT_EQ(one.duplicated, 0);
    }
  }
  for (int port : {admin_a, admin_b}) {
    double groups = Metric(port, "orvane_location_group_rows_count");
    double rows = Metric(port, "orvane_location_group_rows_sum");
    std::cout << fmt::format("[ figures ] groups of posts: {} rows in {} groups\n", rows, groups);
    EXPECT_GT(groups, 0);
    EXPECT_GT(rows, 1.5 * groups) << "the load's posts did not go out in groups";
  }
  testsupport::DropDatabase(cluster->Node(2), db);
}

}  // namespace
}  // namespace galera_test
