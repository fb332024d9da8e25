// A node that answers but is not ready (cut off from its cluster, it refuses statements with
// error 1047): the data source leaves it, a write it refused is stored once on the next
// node, and the data source takes the node back once it is ready again.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "cluster.h"
#include "storage/mysql/datasource.h"
#include "storage/mysql/group.h"

namespace galera_test {
namespace {

std::string WsrepReady(const Cluster& cluster, int node) {
  return testsupport::QueryScalar(cluster.Node(node), "",
                                  "SELECT VARIABLE_VALUE FROM information_schema.GLOBAL_STATUS "
                                  "WHERE VARIABLE_NAME = 'WSREP_READY'");
}

// Cuts node 1 off from the others while it lives, and joins it again at the end.
class Isolation {
 public:
  explicit Isolation(const Cluster& cluster) : cluster_(cluster) { Set(1); }
  ~Isolation() { End(); }
  void End() {
    if (!active_) return;
    Set(0);
    active_ = false;
    WaitFor([&] { return cluster_.Synced(1); });
  }

 private:
  void Set(int on) {
    testsupport::QueryScalar(
        cluster_.Node(1), "",
        fmt::format("SET GLOBAL wsrep_provider_options = 'gmcast.isolate={}'", on));
  }
  const Cluster& cluster_;
  bool active_ = true;
};

std::string Rows(const Cluster& cluster, int node, const std::string& db, const std::string& id) {
  return testsupport::QueryScalar(
      cluster.Node(node), db,
      fmt::format("SELECT COUNT(*) FROM location_record WHERE id = '{}'", id));
}

TEST(GaleraReadiness, ANodeThatIsNotReadyIsLeftAndTakenBackWhenReady) {
  std::optional<Cluster> cluster = Cluster::FromEnv();
  ASSERT_TRUE(cluster) << "run through scripts/test: ORVANE_TEST_GALERA_* are not set";
  ASSERT_TRUE(cluster->AllUp());
  const std::string db = testsupport::UniqueDatabaseName("galera_ready");
  std::vector<std::string> conns = {cluster->Dsn(1, db), cluster->Dsn(2, db)};
  std::shared_ptr<mysqlds::Group> group;
  ASSERT_FALSE(mysqlds::Group::Make(conns, 4, &group));
  mysqlds::DataSource ds(group, mysqlds::Config{conns, true});
  ASSERT_FALSE(ds.Open(database::OpenMode::kPrepare));
  model::LocationRecord record;
  record.Id = "before";
  ASSERT_FALSE(ds.RecordLocation(record));
  ASSERT_EQ(group->InUse(), 0u);

  {
    Isolation isolation(*cluster);
    ASSERT_TRUE(WaitFor([&] { return WsrepReady(*cluster, 1) == "OFF"; }));
    record.Id = "refused";
    util::Error err = ds.RecordLocation(record);
    EXPECT_FALSE(err) << err.Text();
    EXPECT_EQ(group->InUse(), 1u);
    EXPECT_EQ(Rows(*cluster, 2, db, "refused"), "1");
    isolation.End();
  }
  ASSERT_TRUE(WaitFor([&] { return group->InUse() == 0; }))
      << "the data source does not take node 1 back";
  record.Id = "after";
  EXPECT_FALSE(ds.RecordLocation(record));
  ASSERT_TRUE(cluster->Settled());
  for (int node : {1, 2}) {
    for (const char* id : {"before", "refused", "after"}) {
      EXPECT_EQ(Rows(*cluster, node, db, id), "1") << "node " << node << ", " << id;
    }
  }
  ds.Close();
  testsupport::DropDatabase(cluster->Node(2), db);
}

}  // namespace
}  // namespace galera_test
