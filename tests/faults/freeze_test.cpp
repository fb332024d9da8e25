// A hung database node: node 1 of the Galera cluster, instance A's first server, is frozen
// with SIGSTOP under a post load (no reset, no answer) and resumed later. A moves on and
// answers again within 3 s, nothing answered as stored is lost or stored twice, and after
// node 1 has resynced A's writes go to it again. Run with both instances in each mode.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <iostream>

#include "fault_figures.h"
#include "galera/cluster.h"
#include "reliability_support.h"
#include "support/http_client.h"

namespace faults {
namespace {

using galera_test::Cluster;
using galera_test::Instance;
using galera_test::WaitFor;
using Kind = reliability::Outcome::Kind;

// Write sets that node i sent to the cluster: only statements run on node i count.
long Replicated(const Cluster& cluster, int i) { return cluster.Status(i, "WSREP_REPLICATED"); }

class FrozenNode : public ::testing::TestWithParam<bool> {};

TEST_P(FrozenNode, TheInstanceMovesOnLosesNothingAndReturnsAfterTheResume) {
  const bool prefork = GetParam();
  const std::string mode = prefork ? "prefork" : "single";
  std::optional<Cluster> cluster = Cluster::FromEnv();
  ASSERT_TRUE(cluster) << "run through scripts/test: ORVANE_TEST_GALERA_* are not set";
  ASSERT_TRUE(cluster->AllUp());
  const std::string db = testsupport::UniqueDatabaseName("fault_freeze");
  int port_a = testsupport::FreePort();
  Instance a(cluster->ServiceConfig(port_a, db, {1, 2, 3}, 1, prefork), port_a, prefork);
  ASSERT_TRUE(a.WaitServing()) << a.process->Stdout().substr(0, 3000);
  int port_b = testsupport::FreePort();
  Instance b(cluster->ServiceConfig(port_b, db, {2, 3, 1}, 2, prefork), port_b, prefork);
  ASSERT_TRUE(b.WaitServing()) << b.process->Stdout().substr(0, 3000);

  reliability::PostLoad load_a({.port = port_a, .connections = 8, .tag = "fa"});
  reliability::PostLoad load_b({.port = port_b, .connections = 8, .tag = "fb"});
  load_a.Start();
  load_b.Start();
  ASSERT_TRUE(WaitFor(
      [&] { return load_a.Count(Kind::kStored) >= 200 && load_b.Count(Kind::kStored) >= 200; }));

  // Frozen for 6 s: longer than Galera takes to evict the node, shorter than the client's
  // default read timeout.
  ASSERT_TRUE(cluster->Freeze(1));
  Clock::time_point frozen = Clock::now();
  WaitFor([&] { return AnsweredAgainSeconds(load_a.Outcomes(), frozen) >= 0; },
          std::chrono::seconds(6));
  // The others evict it meanwhile.
  bool evicted = WaitFor([&] { return cluster->Status(2, "WSREP_CLUSTER_SIZE") == 2; },
                         std::chrono::seconds(6));
  std::this_thread::sleep_until(frozen + std::chrono::seconds(6));
  ASSERT_TRUE(cluster->Thaw(1));
  Clock::time_point thawed = Clock::now();

  // The node rejoins by itself, and A's writes go to it again.
  bool synced =
      WaitFor([&] { return cluster->Status(2, "WSREP_CLUSTER_SIZE") == 3 && cluster->Synced(1); },
              std::chrono::seconds(90));
  Clock::time_point synced_at = Clock::now();
  long base = synced ? Replicated(*cluster, 1) : 0;
  bool returned = synced && WaitFor([&] { return Replicated(*cluster, 1) >= base + 100; },
                                    std::chrono::seconds(30));
  Clock::time_point returned_at = Clock::now();
  load_a.Stop();
  load_b.Stop();
  ASSERT_TRUE(synced) << "node 1 did not resync after the resume";
  ASSERT_TRUE(cluster->Settled());
  EXPECT_TRUE(evicted) << "the cluster did not evict the frozen node";
  double answered_again = AnsweredAgainSeconds(load_a.Outcomes(), frozen);
  // B's server is node 2: when B answered again, the cluster wrote again.
  double b_answered_again = AnsweredAgainSeconds(load_b.Outcomes(), frozen);

  Figures f =
      Count(cluster->Node(2), db, {{"A", "fa", load_a.Outcomes()}, {"B", "fb", load_b.Outcomes()}});
  std::cout << Line("frozen node (" + mode + ")", f,
                    fmt::format("A answered again {:.2f} s after the freeze, B {:.2f} s; node 1 "
                                "synced {:.2f} s after the resume, A back on it {:.2f} s later",
                                answered_again, b_answered_again, Seconds(synced_at - thawed),
                                returned ? Seconds(returned_at - synced_at) : -1.0))
            << std::endl;
  EXPECT_GE(answered_again, 0);
  EXPECT_LT(answered_again, MoveLimitSeconds(b_answered_again));
  EXPECT_TRUE(returned) << "A's writes did not return to node 1";
  EXPECT_EQ(f.lost, 0);
  EXPECT_EQ(f.doubled, 0);
  for (const auto& p : f.problems) ADD_FAILURE() << p;
  EXPECT_EQ(f.other, 0) << "every post gets an answer";
  // Node 1 holds every row too.
  Figures on_node1 =
      Count(cluster->Node(1), db, {{"A", "fa", load_a.Outcomes()}, {"B", "fb", load_b.Outcomes()}});
  EXPECT_EQ(on_node1.stored, f.stored);
  EXPECT_EQ(on_node1.lost, 0);
  EXPECT_TRUE(a.process->Running());
  EXPECT_TRUE(b.process->Running());
  testsupport::DropDatabase(cluster->Node(2), db);
}

INSTANTIATE_TEST_SUITE_P(Modes, FrozenNode, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Prefork" : "Single"; });

}  // namespace
}  // namespace faults
