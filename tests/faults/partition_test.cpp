// Network faults between test hosts: a three-node Galera cluster and instances A (nodes 1,
// 2, 3) and B (nodes 2, 3, 1), each node and instance in a network namespace of the test's
// own, under post loads. Node 1's links are cut with nftables inside its namespace: first a
// black hole (every packet dropped, no reset, no answer), healed, then a minority partition
// (node 1 apart from nodes 2 and 3, still reachable by A), healed; then A's link is slowed
// by 200 ms each way. A moves on in time, node 1 rejoins and holds every row, A returns to
// it, A goes on serving over the slow link, and nothing answered as stored is lost or
// stored twice. Run with both instances in each mode.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <thread>

#include "fault_figures.h"
#include "galera/cluster.h"
#include "net_lab.h"
#include "reliability_support.h"
#include "support/http_client.h"

namespace faults {
namespace {

using galera_test::Cluster;
using galera_test::Instance;
using galera_test::WaitFor;
using Kind = reliability::Outcome::Kind;

// The lab and its cluster, shared by the cases of both modes.
struct Lab {
  std::unique_ptr<NetLab> net;
  std::string dir;
  std::string ctl;
  std::optional<Cluster> cluster;

  ~Lab() {
    if (!dir.empty()) {
      std::system(fmt::format("'{}' stop '{}' >/dev/null 2>&1", ctl, dir).c_str());
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
    }
    net.reset();  // after the nodes stopped: deletes the namespaces
  }
};

class Partition : public ::testing::TestWithParam<bool> {
 protected:
  static void SetUpTestSuite() {
    const char* ctl = std::getenv("ORVANE_TEST_GALERA_CTL");
    if (ctl == nullptr) return;
    lab_ = new Lab;
    lab_->ctl = ctl;
    lab_->net = std::make_unique<NetLab>(fmt::format("orvf{}", ::getpid()), "10.231.7",
                                         std::vector<std::string>{"n1", "n2", "n3", "a", "b"});
    if (!lab_->net->Ok()) return;
    char tmpl[] = "/tmp/orvane-fault-galera.XXXXXX";
    lab_->dir = mkdtemp(tmpl);
    std::string hosts, netns;
    for (const char* n : {"n1", "n2", "n3"}) {
      hosts += std::string(hosts.empty() ? "" : " ") + lab_->net->Address(n);
      netns += std::string(netns.empty() ? "" : " ") + lab_->net->Namespace(n);
    }
    // In the namespaces every port is free.
    const int base = 13306;
    std::string start = fmt::format(
        "GALERA_HOSTS='{}' GALERA_NETNS='{}' timeout 180 '{}' start '{}' {} 3 >'{}/start.log' 2>&1",
        hosts, netns, lab_->ctl, lab_->dir, base, lab_->dir);
    if (std::system(start.c_str()) != 0) {
      std::system(fmt::format("tail -n 30 '{}/start.log' >&2", lab_->dir).c_str());
      return;
    }
    std::ifstream pw(lab_->dir + "/password");
    std::string password;
    std::getline(pw, password);
    lab_->cluster =
        Cluster::On(lab_->dir, lab_->ctl,
                    {lab_->net->Address("n1"), lab_->net->Address("n2"), lab_->net->Address("n3")},
                    {base, base + 4, base + 8}, password);
  }
  static void TearDownTestSuite() {
    delete lab_;
    lab_ = nullptr;
  }
  void SetUp() override {
    if (std::getenv("ORVANE_TEST_GALERA_CTL") == nullptr) {
      GTEST_SKIP() << "ORVANE_TEST_GALERA_CTL not set (run through scripts/test)";
    }
    ASSERT_TRUE(lab_ && lab_->net->Ok()) << "the namespaces could not be made";
    ASSERT_TRUE(lab_->cluster) << "the cluster in the namespaces did not start";
  }

  static Lab* lab_;
};

Lab* Partition::lab_ = nullptr;

// An instance with its load, both in the instance's namespace.
struct Client {
  std::unique_ptr<Instance> instance;
  std::unique_ptr<reliability::PostLoad> load;
};

TEST_P(Partition, BlackHoleMinorityHealingAndASlowLink) {
  const bool prefork = GetParam();
  const std::string mode = prefork ? "prefork" : "single";
  NetLab& net = *lab_->net;
  Cluster& cluster = *lab_->cluster;
  // The test's own queries run from A's namespace (the nodes' addresses are there).
  InNamespace in_a(net.Namespace("a"));
  ASSERT_TRUE(in_a.Ok());
  ASSERT_TRUE(WaitFor([&] { return cluster.Synced(1) && cluster.Synced(2) && cluster.Synced(3); }));
  const std::string db = testsupport::UniqueDatabaseName("fault_part");
  auto start = [&](const std::string& ns, std::vector<int> order, int machine_id,
                   const std::string& tag) {
    InNamespace in(net.Namespace(ns));
    Client c;
    if (!in.Ok()) return c;
    int port = testsupport::FreePort();
    c.instance = std::make_unique<Instance>(
        cluster.ServiceConfig(port, db, order, machine_id, prefork), port, prefork);
    if (!c.instance->WaitServing()) return c;
    c.load = std::make_unique<reliability::PostLoad>(
        reliability::PostLoad::Options{.port = port, .connections = 8, .tag = tag});
    c.load->Start();
    return c;
  };
  Client a = start("a", {1, 2, 3}, 1, "pa");
  ASSERT_TRUE(a.load) << (a.instance ? a.instance->process->Stdout().substr(0, 3000) : "");
  Client b = start("b", {2, 3, 1}, 2, "pb");
  ASSERT_TRUE(b.load) << (b.instance ? b.instance->process->Stdout().substr(0, 3000) : "");
  auto stored = [](const Client& c) { return c.load->Count(Kind::kStored); };
  ASSERT_TRUE(WaitFor([&] { return stored(a) >= 200 && stored(b) >= 200; }));

  // One cut of node 1, its healing, and the figures of the rejoin and A's return.
  struct Phase {
    double answered_again = -1, b_answered_again = -1, rejoin = -1, back = -1;
  };
  auto cut_and_heal = [&](const std::vector<std::string>& peers) {
    Phase p;
    if (!net.Cut("n1", peers)) return p;
    Clock::time_point cut = Clock::now();
    WaitFor([&] { return AnsweredAgainSeconds(a.load->Outcomes(), cut) >= 0; },
            std::chrono::seconds(10));
    bool evicted = WaitFor([&] { return cluster.Status(2, "WSREP_CLUSTER_SIZE") == 2; },
                           std::chrono::seconds(10));
    int b_before = stored(b);
    WaitFor([&] { return stored(b) >= b_before + 100; }, std::chrono::seconds(10));
    if (!net.Heal("n1") || !evicted) return p;
    Clock::time_point healed = Clock::now();
    if (!WaitFor([&] { return cluster.Status(2, "WSREP_CLUSTER_SIZE") == 3 && cluster.Synced(1); },
                 std::chrono::seconds(90))) {
      return p;
    }
    p.rejoin = Seconds(Clock::now() - healed);
    Clock::time_point synced = Clock::now();
    long base = cluster.Status(1, "WSREP_REPLICATED");
    if (WaitFor([&] { return cluster.Status(1, "WSREP_REPLICATED") >= base + 100; },
                std::chrono::seconds(30))) {
      p.back = Seconds(Clock::now() - synced);
    }
    p.answered_again = AnsweredAgainSeconds(a.load->Outcomes(), cut);
    p.b_answered_again = AnsweredAgainSeconds(b.load->Outcomes(), cut);
    return p;
  };
  Phase black_hole = cut_and_heal({});
  Phase minority = cut_and_heal({"n2", "n3"});

  // A slow link: 200 ms each way on A's link (to node 1 and the others). A goes on serving,
  // more slowly. Its errors are counted, not asserted: frames lost while the link is moved
  // to the delaying path can hold one of the check's answers past its 1 s, and the check
  // then cuts what is in flight on node 1 (seen once: 8 posts answered with the error).
  int slow_errors_before = a.load->Count(Kind::kError);
  ASSERT_TRUE(net.Delay("a", 200));
  // Counted from here: the posts answered while the link was being moved were fast.
  Clock::time_point slowed = Clock::now();
  int slow_before = stored(a);
  bool slow_served =
      WaitFor([&] { return stored(a) >= slow_before + 50; }, std::chrono::seconds(20));
  std::this_thread::sleep_until(slowed + std::chrono::seconds(4));
  int slow_stored = stored(a) - slow_before;
  int slow_errors = a.load->Count(Kind::kError) - slow_errors_before;
  double slow_s = Seconds(Clock::now() - slowed);
  ASSERT_TRUE(net.Undelay("a"));
  a.load->Stop();
  b.load->Stop();
  ASSERT_TRUE(cluster.Settled());

  std::vector<InstanceLoad> loads = {{"A", "pa", a.load->Outcomes()},
                                     {"B", "pb", b.load->Outcomes()}};
  Figures f = Count(cluster.Node(2), db, loads);
  Figures on_node1 = Count(cluster.Node(1), db, loads);
  auto phase = [](const char* name, const Phase& p) {
    return fmt::format(
        "{}: A answered again {:.2f} s after the cut, B {:.2f} s, node 1 rejoined {:.2f} s "
        "after the healing, A back on it {:.2f} s later",
        name, p.answered_again, p.b_answered_again, p.rejoin, p.back);
  };
  // B's first server is node 2. It is meant to go on undisturbed, but under load the two
  // remaining nodes were once seen to lose their primary component for a moment during
  // the view changes (B then got 1047 from both): its errors are reported, not asserted.
  std::cout << Line("partition (" + mode + ")", f,
                    phase("black hole", black_hole) + "; " + phase("minority", minority) +
                        fmt::format("; slow link: A stored {} ({:.0f}/s) and answered {} errors "
                                    "in {:.1f} s; node 1 holds {} rows, lost there {}; B's "
                                    "errors {}",
                                    slow_stored, slow_stored / slow_s, slow_errors, slow_s,
                                    on_node1.stored, on_node1.lost, b.load->Count(Kind::kError)))
            << std::endl;
  // The cluster itself writes nothing until it has evicted node 1 (about 2 s with the
  // failure detection of scripts/galera; B waits as long), so A cannot answer sooner.
  for (const Phase* p : {&black_hole, &minority}) {
    EXPECT_GE(p->answered_again, 0);
    EXPECT_LT(p->answered_again, MoveLimitSeconds(p->b_answered_again));
    EXPECT_GE(p->rejoin, 0) << "node 1 did not rejoin";
    EXPECT_GE(p->back, 0) << "A's writes did not return to node 1";
  }
  EXPECT_TRUE(slow_served) << "A did not serve over the slow link";
  EXPECT_EQ(f.lost, 0);
  EXPECT_EQ(f.doubled, 0);
  for (const auto& p : f.problems) ADD_FAILURE() << p;
  EXPECT_EQ(f.other, 0) << "every post gets an answer";
  EXPECT_EQ(on_node1.stored, f.stored);
  EXPECT_EQ(on_node1.lost, 0);
  EXPECT_TRUE(a.instance->process->Running());
  EXPECT_TRUE(b.instance->process->Running());
  testsupport::DropDatabase(cluster.Node(2), db);
}

INSTANTIATE_TEST_SUITE_P(Modes, Partition, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Prefork" : "Single"; });

}  // namespace
}  // namespace faults
