// Two instances on different nodes of the Galera cluster: concurrent adds of one bot type
// name, and concurrent resends of one report, store one row on every node; two instances started at
// the same moment on an empty database both serve, with the tables that one instance alone makes.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <barrier>
#include <iostream>
#include <map>
#include <thread>

#include "cluster.h"
#include "support/http_client.h"
#include "support/json_values.h"

namespace galera_test {
namespace {

// Each test works in a database of its own. The instances are started by StartBoth and not by
// SetUp, because one test needs a lone instance to run first. TearDown drops the database before
// the members, and so the Instance objects, are destroyed.
class GaleraInstances : public ::testing::Test {
 protected:
  void SetUp() override {
    std::optional<Cluster> cluster = Cluster::FromEnv();
    ASSERT_TRUE(cluster) << "run through scripts/test: ORVANE_TEST_GALERA_* are not set";
    cluster_ = *cluster;
    ASSERT_TRUE(cluster_.AllUp());
    db_ = testsupport::UniqueDatabaseName("galera_inst");
  }
  void TearDown() override { testsupport::DropDatabase(cluster_.Node(1), db_); }

  // Instances A (nodes 1, 2, 3; machine id 1) and B (nodes 2, 3, 1; machine id 2), started
  // at the same moment.
  void StartBoth() {
    int port_a = testsupport::FreePort(), port_b = testsupport::FreePort();
    // Both instances are created before either is waited for. Waiting for A before creating B
    // would let A finish its tables alone, and the simultaneous start on an empty database would
    // no longer be tested.
    a_ = std::make_unique<Instance>(cluster_.ServiceConfig(port_a, db_, {1, 2, 3}, 1), port_a);
    b_ = std::make_unique<Instance>(cluster_.ServiceConfig(port_b, db_, {2, 3, 1}, 2), port_b);
    ASSERT_TRUE(a_->WaitServing()) << a_->process->Stdout().substr(0, 3000);
    ASSERT_TRUE(b_->WaitServing()) << b_->process->Stdout().substr(0, 3000);
  }

  Cluster cluster_;
  std::string db_;
  std::unique_ptr<Instance> a_, b_;
};

// Even adds go to A and odd ones to B, whose first nodes are 1 and 2. The same name is thus
// inserted on two nodes at once, where row locks of one node do not hold back the other and the
// conflict shows only when the write sets are certified.
TEST_F(GaleraInstances, ConcurrentAddsOfOneNameThroughTwoNodesStoreOneRow) {
  StartBoth();
  // Names equal under the column's collation (letter case, trailing spaces) are one name.
  const std::vector<std::vector<std::string>> cases = {{"qq"}, {"Robot", "ROBOT", "robot "}};
  for (size_t c = 0; c < cases.size(); ++c) {
    constexpr int kAdds = 50;
    std::vector<std::string> answers(kAdds);
    // The barrier opens when all 50 threads have arrived, so each thread has to reach it whatever
    // happens to its connection.
    std::barrier start(kAdds);
    std::vector<std::thread> threads;
    for (int i = 0; i < kAdds; ++i) {
      threads.emplace_back([&, i] {
        // With three spellings and two instances, every spelling reaches both: add 0 sends "Robot"
        // to A and add 3 sends it to B. With one name the index is always 0.
        const std::string& name = cases[c][i % cases[c].size()];
        std::string body = fmt::format(R"({{"name":"{}","active":true}})", name);
        testsupport::HttpClient client;
        // Connecting comes before the barrier, so the time it takes does not spread the requests
        // out. A failed connection is acted on only after the barrier, or the other 49 threads
        // would wait forever.
        bool connected = client.Connect(i % 2 ? b_->port : a_->port);
        start.arrive_and_wait();
        if (!connected) return;
        auto r = client.Request("POST", "/bot/type/add", {"Content-Type: application/json"}, body);
        // Each thread writes only its own element of a vector that is not resized, so no lock is
        // needed. An add without an answer leaves its element empty and is reported as a failure
        // below.
        if (r) answers[i] = r->body;
      });
    }
    for (auto& t : threads) t.join();
    int stored = 0, exists = 0;
    for (int i = 0; i < kAdds; ++i) {
      const std::string& name = cases[c][i % cases[c].size()];
      // One add wins. Each other add must be told that the name exists, in the spelling it sent
      // itself: "robot " comes back with its trailing space, even if "ROBOT" was the one stored.
      if (answers[i].starts_with("{\"code\":200")) {
        ++stored;
      } else if (answers[i] ==
                 fmt::format(R"({{"code":500,"data":null,"msg":"类型 {} 已存在"}})", name)) {
        ++exists;
      } else {
        ADD_FAILURE() << "add " << i << ": " << answers[i];
      }
    }
    EXPECT_EQ(stored, 1) << "case " << c;
    EXPECT_EQ(exists, kAdds - 1) << "case " << c;
    // The first spelling is enough for the query: the comparison uses the column's collation, so a
    // second row stored as "ROBOT" would be counted too.
    const std::string& name = cases[c][0];
    // A commit is applied on the other nodes a little later, so counting rows before this could
    // find 0 on one of them.
    ASSERT_TRUE(cluster_.Settled());
    for (int node = 1; node <= cluster_.Size(); ++node) {
      EXPECT_EQ(testsupport::QueryScalar(
                    cluster_.Node(node), db_,
                    fmt::format("SELECT COUNT(*) FROM bot_type WHERE name = '{}'", name)),
                "1")
          << "node " << node << ", case " << c;
    }
    std::cout << fmt::format(
        "[ figures ] {} concurrent adds of \"{}\" through A and B: {} stored, {} \"已存在\"\n",
        kAdds, name, stored, exists);
  }
}

// Unlike a repeated name, a resent report is no error: all 50 posts must be answered with success
// and with the id of the one stored row.
TEST_F(GaleraInstances, ConcurrentResendsOfAReportThroughTwoNodesStoreOneRow) {
  StartBoth();
  constexpr int kPosts = 50;
  std::vector<std::string> answers(kPosts);
  std::barrier start(kPosts);
  std::vector<std::thread> threads;
  for (int i = 0; i < kPosts; ++i) {
    threads.emplace_back([&, i] {
      // The copies differ in a member beside the key, as a resend of an edited report may.
      std::string body = fmt::format(
          R"({{"locationTime":"2023-01-05 09:03:07","deviceId":"phone-1","accuracy":{}}})", i + 1);
      testsupport::HttpClient client;
      bool connected = client.Connect(i % 2 ? b_->port : a_->port);
      start.arrive_and_wait();
      if (!connected) return;
      auto r =
          client.Request("POST", "/record/location/post", {"Content-Type: application/json"}, body);
      if (r) answers[i] = r->body;
    });
  }
  for (auto& t : threads) t.join();
  // Counts the answers for each id. If two copies had been stored, the map would hold two ids, for
  // example with 30 and 20 answers.
  std::map<std::string, int> ids;
  for (int i = 0; i < kPosts; ++i) {
    // An answer counts only when it reports success and holds exactly one id. Others are reported
    // and skipped, which also lowers the sum checked below.
    std::vector<std::string> id = testsupport::TextValues(answers[i], "id");
    if (!answers[i].starts_with(R"({"code":200,"data":{)") || id.size() != 1) {
      ADD_FAILURE() << "post " << i << ": " << answers[i];
      continue;
    }
    ++ids[id[0]];
  }
  // This has to stop the test: with no valid answer the map is empty, and begin() must not be
  // dereferenced.
  ASSERT_EQ(ids.size(), 1u);
  EXPECT_EQ(ids.begin()->second, kPosts);
  ASSERT_TRUE(cluster_.Settled());
  for (int node = 1; node <= cluster_.Size(); ++node) {
    // Count and id are compared as one text, "1/" and the id, so a single row with an id other
    // than the one the clients were given fails as well.
    EXPECT_EQ(
        testsupport::QueryScalar(cluster_.Node(node), db_,
                                 "SELECT CONCAT(COUNT(*), '/', MIN(id)) FROM location_record"),
        "1/" + ids.begin()->first)
        << "node " << node;
  }
  std::cout << fmt::format(
      "[ figures ] {} concurrent resends through A and B: {} answers with id {}, 1 row\n", kPosts,
      ids.begin()->second, ids.begin()->first);
}

// Reports without a device at one time are distinct reports: posted through both nodes at
// once, each is stored, although their inserts may conflict in certification (the unique
// index's key is the time alone when the device is absent).
TEST_F(GaleraInstances, ConcurrentPostsWithoutADeviceAtOneTimeThroughTwoNodesAreAllStored) {
  StartBoth();
  // Each client sends its 25 posts one after another on one connection, so up to 8 are in flight
  // at a time and 200 are sent in all.
  constexpr int kClients = 8, kPostsEach = 25;
  std::vector<int> stored(kClients, 0);
  std::vector<std::string> failures(kClients);
  std::barrier start(kClients);
  std::vector<std::thread> threads;
  for (int i = 0; i < kClients; ++i) {
    threads.emplace_back([&, i] {
      testsupport::HttpClient client;
      bool connected = client.Connect(i % 2 ? b_->port : a_->port);
      start.arrive_and_wait();
      if (!connected) return;
      for (int k = 0; k < kPostsEach; ++k) {
        auto r = client.Request("POST", "/record/location/post", {"Content-Type: application/json"},
                                R"({"locationTime":"2023-01-05 09:03:07","accuracy":5})");
        if (r && r->body.starts_with(R"({"code":200,"data":{)")) {
          ++stored[i];
        } else if (failures[i].empty()) {
          // Only the first failure of a client is kept, and its remaining posts are still sent.
          failures[i] = r ? r->body : "no answer";
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  int answered = 0;
  for (int i = 0; i < kClients; ++i) {
    answered += stored[i];
    EXPECT_EQ(failures[i], "") << "client " << i;
  }
  // A client that could not connect leaves no failure text. It shows here instead, as 175 stored
  // of 200.
  EXPECT_EQ(answered, kClients * kPostsEach);
  ASSERT_TRUE(cluster_.Settled());
  // The rows are compared with the posts answered as stored, not with 200, so a lost or extra row
  // shows even when some posts failed.
  for (int node = 1; node <= cluster_.Size(); ++node) {
    EXPECT_EQ(
        testsupport::QueryScalar(cluster_.Node(node), db_, "SELECT COUNT(*) FROM location_record"),
        std::to_string(answered))
        << "node " << node;
  }
  std::cout << fmt::format(
      "[ figures ] {} posts without a device at one time through A and B: {} stored\n",
      kClients * kPostsEach, answered);
}

// Every table and column of db on a node, with its type, as one text.
std::string Layout(const Cluster& cluster, int node, const std::string& db) {
  // The fixed order of tables and columns makes the texts of two databases comparable with ==. The
  // database name is not part of the text, so the reference can differ in name.
  return testsupport::QueryScalar(
      cluster.Node(node), "",
      fmt::format("SELECT GROUP_CONCAT(TABLE_NAME, '.', COLUMN_NAME, ' ', COLUMN_TYPE, ' ', "
                  "IS_NULLABLE, ' ', COLUMN_KEY ORDER BY TABLE_NAME, ORDINAL_POSITION "
                  "SEPARATOR '; ') FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = '{}'",
                  db));
}

TEST_F(GaleraInstances, TwoInstancesStartedAtOnceOnAnEmptyDatabaseBothServe) {
  // The reference: the tables one instance alone makes.
  const std::string reference = db_ + "_ref";
  {
    // The block ends the life of this Instance, and of the process object it owns, before its
    // database is dropped.
    int port = testsupport::FreePort();
    // This instance lists node 3 first, and its layout is read from node 3, so there is no wait
    // for the other nodes.
    Instance alone(cluster_.ServiceConfig(port, reference, {3, 1, 2}, 3), port);
    ASSERT_TRUE(alone.WaitServing()) << alone.process->Stdout().substr(0, 3000);
  }
  std::string want = Layout(cluster_, 3, reference);
  testsupport::DropDatabase(cluster_.Node(3), reference);
  // An empty reference would also match nodes that have no tables at all.
  ASSERT_NE(want, "");

  StartBoth();
  for (const auto& instance : {a_.get(), b_.get()}) {
    EXPECT_EQ(testsupport::CountOf(instance->process->Stdout(), "FATAL"), 0)
        << instance->process->Stdout().substr(0, 3000);
    // The two posts are equal and name no device, so they count as distinct reports: one through
    // each instance makes the 2 rows expected on every node.
    auto r = testsupport::Fetch(
        instance->port, "POST", "/record/location/post", {"Content-Type: application/json"},
        R"({"locationTime":"2023-01-05 09:03:07","latitude":31.2,"longitude":121.5})");
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->body.starts_with("{\"code\":200")) << r->body;
  }
  ASSERT_TRUE(cluster_.Settled());
  for (int node = 1; node <= cluster_.Size(); ++node) {
    // Column types, nullability and keys are compared too, so a table left without an index by the
    // simultaneous start would show.
    EXPECT_EQ(Layout(cluster_, node, db_), want) << "node " << node;
    EXPECT_EQ(
        testsupport::QueryScalar(cluster_.Node(node), db_, "SELECT COUNT(*) FROM location_record"),
        "2")
        << "node " << node;
  }
}

}  // namespace
}  // namespace galera_test
