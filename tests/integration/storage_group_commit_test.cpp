// Group commit against the real server. Writes are held in flight by a table lock that
// the test holds, so that the writes arriving meanwhile form a known group: a row the
// server refuses fails only its own post, a resend in a group gets the stored report, and
// a connection killed with a group in flight fails every post in it and sends none again.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "shared_write/hub.h"
#include "shared_write/relay_client.h"
#include "shared_write/worker_role.h"
#include "storage/group_commit/grouped_datasource.h"
#include "storage_fixture.h"

namespace storage_test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Records the rows of every group written.
class GroupObserver final : public storage::Observer {
 public:
  void ConnectionsOpen(int) override {}
  void ConnectionsInUse(int) override {}
  void PoolWaited(std::chrono::nanoseconds) override {}
  void OperationDone(std::string_view, std::chrono::nanoseconds, bool) override {}
  void LocationGroupWritten(size_t rows) override {
    std::lock_guard lock(mu_);
    groups_.push_back(rows);
  }
  std::vector<size_t> Groups() {
    std::lock_guard lock(mu_);
    return groups_;
  }

 private:
  std::mutex mu_;
  std::vector<size_t> groups_;
};

model::LocationRecord Report(std::string id, std::string device = "", int minute = 0) {
  model::LocationRecord r;
  r.Id = std::move(id);
  r.DeviceId = std::move(device);
  r.LocationTime = util::Time(
      absl::FromCivil(absl::CivilSecond(2024, 5, 1, 8, minute, 0), util::ShanghaiZone()), true);
  r.City = "Shanghai";
  return r;
}

struct Post {
  explicit Post(model::LocationRecord r) : record(std::move(r)) {}
  model::LocationRecord record;
  database::StoreOutcome outcome;
  util::Error err;
};

class GroupCommitTest : public StorageTest {
 protected:
  void SetUp() override {
    StorageTest::SetUp();
    if (HasFatalFailure()) return;
    plain_ = &Opened();  // creates the tables
    storage::SetObserver(observer_);
    std::shared_ptr<mysqlds::Group> group;
    ASSERT_FALSE(mysqlds::Group::Make({server_.Conn(db_)}, 8, &group));
    grouped_ = std::make_unique<group_commit::GroupedDataSource>(group, mysqlds::Config{},
                                                                 groups_in_flight_);
    storage::SetObserver(nullptr);
    ASSERT_FALSE(grouped_->Open(database::OpenMode::kConnectOnly));
  }
  void TearDown() override {
    for (auto& t : threads_) t.join();
    if (grouped_) (void)grouped_->Close();
    StorageTest::TearDown();
  }
  void Lock() { admin_->Query("LOCK TABLES " + Table("location_record") + " WRITE"); }
  void Unlock() { admin_->Query("UNLOCK TABLES"); }
  // The connection id of the location INSERT waiting for the lock, once there are at least
  // count of them. Only an execution counts: a connection killed while it prepares the
  // statement has sent no write, and its write is rightly sent again.
  std::string WaitingInsert(size_t count = 1) {
    for (int i = 0; i < 2000; ++i) {
      Rows rows = admin_->Query(
          "SELECT `ID` FROM `information_schema`.`PROCESSLIST` WHERE `DB` = '" + db_ +
          "' AND `COMMAND` = 'Execute' AND `INFO` LIKE 'INSERT INTO `location_record`%'");
      if (rows.size() >= count) return *rows[0][0];
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ADD_FAILURE() << "fewer than " << count << " INSERTs in flight";
    return "0";
  }
  // Posts p from a thread of its own; returns once it has joined the waiting writes (or,
  // with nothing waiting yet, once it is the write in flight).
  void Send(Post& p, size_t waiting_after) {
    threads_.emplace_back([this, &p] { p.err = grouped_->RecordLocation(p.record, &p.outcome); });
    for (int i = 0; i < 2000 && grouped_->Waiting() < waiting_after; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(grouped_->Waiting(), waiting_after);
  }
  void JoinAll() {
    for (auto& t : threads_) t.join();
    threads_.clear();
  }
  std::vector<std::string> StoredIds() {
    std::vector<std::string> ids;
    for (const auto& row :
         admin_->Query("SELECT `id` FROM " + Table("location_record") + " ORDER BY `id`")) {
      ids.push_back(*row[0]);
    }
    return ids;
  }

  size_t groups_in_flight_ = 1;
  const std::shared_ptr<GroupObserver> observer_ = std::make_shared<GroupObserver>();
  mysqlds::DataSource* plain_ = nullptr;
  std::unique_ptr<group_commit::GroupedDataSource> grouped_;
  std::vector<std::thread> threads_;
};

TEST_F(GroupCommitTest, ARowTheServerRefusesFailsOnlyItsOwnPost) {
  Post first{Report("a0")}, good1{Report("a1")}, bad{Report("a2")}, good2{Report("a3")},
      good3{Report("a4")};
  bad.record.City = std::string(300, 'x');  // too long for its column in strict mode
  Lock();
  Send(first, 0);
  WaitingInsert();
  Send(good1, 1);
  Send(bad, 2);
  Send(good2, 3);
  Send(good3, 4);
  Unlock();
  JoinAll();
  EXPECT_THAT(observer_->Groups(), ElementsAre(1, 4));
  for (Post* p : {&first, &good1, &good2, &good3}) {
    EXPECT_FALSE(p->err) << p->record.Id << ": " << p->err.Text();
  }
  // The same text as the row gets alone (its own statement's row 1, not the group's row 2).
  model::LocationRecord alone = bad.record;
  alone.Id = "alone";
  util::Error alone_err = plain_->RecordLocation(alone);
  ASSERT_TRUE(alone_err);
  EXPECT_EQ(bad.err.Text(), alone_err.Text());
  EXPECT_THAT(bad.err.Text(), HasSubstr("Error 1406"));
  EXPECT_THAT(StoredIds(), ElementsAre("a0", "a1", "a3", "a4"));
}

TEST_F(GroupCommitTest, AResendInAGroupGetsTheStoredReportAsItWouldAlone) {
  ASSERT_FALSE(plain_->RecordLocation(Report("orig", "phone", 1)));
  Post first{Report("b0")};
  Post resend{Report("b1", "phone", 1)};  // repeats orig
  resend.record.City = "Beijing";         // the first report wins all the same
  Post fresh{Report("b2", "phone", 2)};
  Post twice1{Report("b3", "tablet", 3)}, twice2{Report("b4", "tablet", 3)};  // one report
  Lock();
  Send(first, 0);
  WaitingInsert();
  Send(resend, 1);
  Send(fresh, 2);
  Send(twice1, 3);
  Send(twice2, 4);
  Unlock();
  JoinAll();
  EXPECT_THAT(observer_->Groups(), ElementsAre(1, 4));
  for (Post* p : {&first, &resend, &fresh, &twice1, &twice2}) {
    EXPECT_FALSE(p->err) << p->record.Id << ": " << p->err.Text();
  }
  EXPECT_TRUE(resend.outcome.repeat);
  EXPECT_EQ(resend.outcome.stored.Id, "orig");
  EXPECT_EQ(resend.outcome.stored.City, "Shanghai");
  EXPECT_FALSE(fresh.outcome.repeat);
  EXPECT_FALSE(twice1.outcome.repeat);
  EXPECT_TRUE(twice2.outcome.repeat);
  EXPECT_EQ(twice2.outcome.stored.Id, "b3");
  EXPECT_THAT(StoredIds(), ElementsAre("b0", "b2", "b3", "orig"));
}

TEST_F(GroupCommitTest, AConnectionKilledWithAGroupInFlightFailsEachPostInItAndResendsNone) {
  Post lone{Report("c0")}, g1{Report("c1")}, g2{Report("c2")}, after{Report("c3")};
  Lock();
  Send(lone, 0);
  const std::string lone_conn = WaitingInsert();
  Send(g1, 1);
  Send(g2, 2);
  admin_->Query("KILL " + lone_conn);
  // g1 and g2 now go out as one group on another connection, and wait for the lock too.
  std::string group_conn;
  for (int i = 0; i < 200 && (group_conn.empty() || group_conn == lone_conn); ++i) {
    group_conn = WaitingInsert();
  }
  ASSERT_NE(group_conn, lone_conn);
  Send(after, 1);
  admin_->Query("KILL " + group_conn);
  for (int i = 0; i < 2000 && grouped_->Waiting() > 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  Unlock();
  JoinAll();
  EXPECT_THAT(observer_->Groups(), ElementsAre(1, 2, 1));
  ASSERT_TRUE(lone.err);
  EXPECT_THAT(lone.err.Text(), Not(HasSubstr("1406")));
  // Every post of the killed group gets the client's error, the same for both.
  ASSERT_TRUE(g1.err);
  EXPECT_EQ(g1.err.Text(), g2.err.Text());
  EXPECT_FALSE(after.err) << after.err.Text();
  // Nothing of a killed write was stored, so none of it was sent again.
  EXPECT_THAT(StoredIds(), ElementsAre("c3"));
}

// Two groups in flight at once, on two connections.
class TwoGroupsInFlightTest : public GroupCommitTest {
 protected:
  TwoGroupsInFlightTest() { groups_in_flight_ = 2; }
};

TEST_F(TwoGroupsInFlightTest, AResendRacingItsOriginalInAnotherGroupGetsTheStoredReport) {
  // A transaction that holds the gap of the device's reports in the unique index: both
  // inserts find nothing stored and then wait for it, in flight at once.
  admin_->Query("START TRANSACTION; SELECT `id` FROM " + Table("location_record") +
                " WHERE `device_id` = 'phone' FOR UPDATE");
  Post original{Report("d0", "phone", 5)};
  Post resend{Report("d1", "phone", 5)};
  resend.record.City = "Beijing";
  Send(original, 0);
  WaitingInsert(1);
  Send(resend, 0);  // the second place: it does not wait for the first group
  WaitingInsert(2);
  admin_->Query("COMMIT");
  JoinAll();
  EXPECT_THAT(observer_->Groups(), ElementsAre(1, 1));
  ASSERT_FALSE(original.err) << original.err.Text();
  ASSERT_FALSE(resend.err) << resend.err.Text();
  // Either may reach the index first; the other gets the stored report, as a resend alone.
  ASSERT_NE(original.outcome.repeat, resend.outcome.repeat);
  const Post& won = original.outcome.repeat ? resend : original;
  const Post& lost = original.outcome.repeat ? original : resend;
  EXPECT_EQ(lost.outcome.stored.Id, won.record.Id);
  EXPECT_EQ(lost.outcome.stored.City, won.record.City);
  EXPECT_THAT(StoredIds(), ElementsAre(won.record.Id));
}

TEST_F(TwoGroupsInFlightTest, PostsArrivingWhileBothPlacesAreTakenWaitAndGoOutTogether) {
  Post a{Report("e0")}, b{Report("e1")}, c{Report("e2")}, d{Report("e3")};
  Lock();
  Send(a, 0);
  WaitingInsert(1);
  Send(b, 0);
  WaitingInsert(2);
  Send(c, 1);
  Send(d, 2);
  Unlock();
  JoinAll();
  EXPECT_THAT(observer_->Groups(), ElementsAre(1, 1, 2));
  for (Post* p : {&a, &b, &c, &d}) EXPECT_FALSE(p->err) << p->record.Id << ": " << p->err.Text();
  EXPECT_THAT(StoredIds(), ElementsAre("e0", "e1", "e2", "e3"));
}

// Another worker's data source hands its writes to the hub in front of this fixture's one,
// as the workers of a prefork set on a cluster do.
class HandedOverWritesTest : public GroupCommitTest {
 protected:
  void SetUp() override {
    GroupCommitTest::SetUp();
    if (HasFatalFailure()) return;
    const std::string name = shared_write::NewHubName();
    ASSERT_FALSE(shared_write::Hub::Start(
        name,
        [this](const shared_write::Request& request,
               std::vector<database::StoreOutcome>* outcomes) {
          return shared_write::StoreRequest(*grouped_, request, outcomes);
        },
        &hub_));
    std::shared_ptr<mysqlds::Group> group;
    ASSERT_FALSE(mysqlds::Group::Make({server_.Conn(db_)}, 2, &group));
    other_ = std::make_unique<group_commit::GroupedDataSource>(group, mysqlds::Config{});
    ASSERT_FALSE(other_->Open(database::OpenMode::kConnectOnly));
    relay_ = std::make_shared<shared_write::RelayClient>(name);
    for (int i = 0; i < 2000 && !relay_->Connected(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(relay_->Connected());
    other_->RelayLocationWrites(relay_);
  }
  void TearDown() override {
    JoinAll();
    if (other_) {
      other_->RelayLocationWrites(nullptr);
      (void)other_->Close();
    }
    relay_.reset();
    if (hub_) hub_->Stop(std::chrono::seconds(1));
    GroupCommitTest::TearDown();
  }
  // Like Send, through the other worker.
  void SendFromOther(Post& p, size_t waiting_after) {
    threads_.emplace_back([this, &p] { p.err = other_->RecordLocation(p.record, &p.outcome); });
    for (int i = 0; i < 2000 && grouped_->Waiting() < waiting_after; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(grouped_->Waiting(), waiting_after);
  }

  std::unique_ptr<shared_write::Hub> hub_;
  std::unique_ptr<group_commit::GroupedDataSource> other_;
  std::shared_ptr<shared_write::RelayClient> relay_;
};

TEST_F(HandedOverWritesTest, WritesHandedOverJoinTheHubsGroupAndGetTheirOwnOutcomes) {
  ASSERT_FALSE(plain_->RecordLocation(Report("orig", "phone", 1)));
  Post first{Report("f0")}, good{Report("f1")}, resend{Report("f2", "phone", 1)}, bad{Report("f3")},
      local{Report("f4")};
  resend.record.City = "Beijing";  // the stored report wins
  bad.record.City = std::string(300, 'x');
  std::vector<model::LocationRecord> batch = {Report("f5"), Report("f6", "phone", 1)};
  std::vector<database::StoreOutcome> batch_outcomes;
  util::Error batch_err;
  Lock();
  Send(first, 0);
  WaitingInsert();
  SendFromOther(good, 1);
  SendFromOther(resend, 2);
  SendFromOther(bad, 3);
  Send(local, 4);
  threads_.emplace_back([&] { batch_err = other_->RecordLocations(batch, &batch_outcomes); });
  for (int i = 0; i < 2000 && grouped_->Waiting() < 5; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(grouped_->Waiting(), 5u);
  Unlock();
  JoinAll();
  // One group held the rows of both workers; the refused row then failed only its own post.
  EXPECT_THAT(observer_->Groups(), ElementsAre(1, 6));
  for (Post* p : {&first, &good, &resend, &local}) {
    EXPECT_FALSE(p->err) << p->record.Id << ": " << p->err.Text();
  }
  EXPECT_THAT(bad.err.Text(), HasSubstr("Error 1406"));
  EXPECT_TRUE(resend.outcome.repeat);
  EXPECT_EQ(resend.outcome.stored.Id, "orig");
  EXPECT_EQ(resend.outcome.stored.City, "Shanghai");
  ASSERT_FALSE(batch_err) << batch_err.Text();
  ASSERT_EQ(batch_outcomes.size(), 2u);
  EXPECT_FALSE(batch_outcomes[0].repeat);
  EXPECT_TRUE(batch_outcomes[1].repeat);
  EXPECT_EQ(batch_outcomes[1].stored.Id, "orig");
  EXPECT_THAT(StoredIds(), ElementsAre("f0", "f1", "f4", "f5", "orig"));
}

}  // namespace
}  // namespace storage_test
