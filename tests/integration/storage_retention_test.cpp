// Retention on the real server: the deletion of one batch (only reports before the cut-off,
// oldest first, reports without a time kept, never without the lease), the plan of its
// statement, and the lease between data sources: one holder at a time, renewal, giving up,
// a lapsed lease taken over, and a race of many takers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "storage/mysql/retention_lease.h"
#include "storage_fixture.h"

namespace storage_test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr std::chrono::seconds kTtl{60};

class RetentionTest : public StorageTest {
 protected:
  void SetUp() override {
    StorageTest::SetUp();
    if (!HasFatalFailure()) ds_ = &Opened();
  }
  // Rows written by the server, NULL for a report without a time.
  void Seed(const std::vector<std::pair<std::string, const char*>>& rows) {
    for (const auto& [id, time] : rows) {
      admin_->Query(fmt::format("INSERT INTO {} (`id`, `location_time`) VALUES ('{}', {})",
                                Table("location_record"), id,
                                time ? fmt::format("'{}'", time) : "NULL"));
    }
  }
  std::vector<std::string> Ids() {
    std::vector<std::string> ids;
    for (const auto& row :
         admin_->Query("SELECT `id` FROM " + Table("location_record") + " ORDER BY `id`")) {
      ids.push_back(*row[0]);
    }
    return ids;
  }
  bool Take(mysqlds::DataSource& ds, const std::string& holder) {
    bool taken = false;
    util::Error err = ds.TakeRetentionLease(holder, kTtl, &taken);
    EXPECT_FALSE(err) << err.Text();
    return taken;
  }
  // One batch: whether the lease was held, and the count.
  std::pair<bool, uint64_t> Batch(mysqlds::DataSource& ds, const std::string& holder,
                                  const char* cutoff, size_t limit) {
    bool held = false;
    uint64_t deleted = 0;
    util::Error err = ds.DeleteLocationsBefore(holder, cutoff, limit, kTtl, &held, &deleted);
    EXPECT_FALSE(err) << err.Text();
    return {held, deleted};
  }

  mysqlds::DataSource* ds_ = nullptr;
};

TEST_F(RetentionTest, ABatchDeletesTheOldestBeforeTheCutoffAndKeepsReportsWithoutATime) {
  Seed({{"c", "2024-01-01 10:00:00"},
        {"a", "2024-01-01 10:00:00"},  // a tie in time: the id decides
        {"b", "2024-01-01 09:00:00"},
        {"d", "2024-01-02 00:00:00"},
        {"edge", "2024-01-03 00:00:00"},  // exactly at the cut-off: not older, kept
        {"new", "2024-02-01 00:00:00"},
        {"none1", nullptr},
        {"none2", nullptr}});
  ASSERT_TRUE(Take(*ds_, "me"));
  const char* cutoff = "2024-01-03 00:00:00";
  EXPECT_EQ(Batch(*ds_, "me", cutoff, 2), std::make_pair(true, uint64_t{2}));
  EXPECT_THAT(Ids(), ElementsAre("c", "d", "edge", "new", "none1", "none2"));
  EXPECT_EQ(Batch(*ds_, "me", cutoff, 10), std::make_pair(true, uint64_t{2}));
  EXPECT_EQ(Batch(*ds_, "me", cutoff, 10), std::make_pair(true, uint64_t{0}));
  EXPECT_THAT(Ids(), ElementsAre("edge", "new", "none1", "none2"));
}

TEST_F(RetentionTest, NothingIsDeletedWithoutTheLease) {
  Seed({{"old", "2020-01-01 00:00:00"}});
  // Never taken, then taken by another.
  EXPECT_EQ(Batch(*ds_, "me", "2024-01-01 00:00:00", 10), std::make_pair(false, uint64_t{0}));
  mysqlds::DataSource& other = Opened();
  ASSERT_TRUE(Take(other, "other"));
  EXPECT_EQ(Batch(*ds_, "me", "2024-01-01 00:00:00", 10), std::make_pair(false, uint64_t{0}));
  EXPECT_THAT(Ids(), ElementsAre("old"));
}

TEST_F(RetentionTest, OneHolderAtATimeUntilItGivesUpOrItsLeaseLapses) {
  mysqlds::DataSource& other = Opened();
  ASSERT_TRUE(Take(*ds_, "a"));
  EXPECT_FALSE(Take(other, "b"));
  EXPECT_TRUE(Take(*ds_, "a"));                   // the holder takes it again (a renewal)
  ASSERT_FALSE(ds_->ReleaseRetentionLease("b"));  // not b's to give up: nothing changes
  EXPECT_FALSE(Take(other, "b"));
  ASSERT_FALSE(ds_->ReleaseRetentionLease("a"));
  EXPECT_TRUE(Take(other, "b"));
  EXPECT_FALSE(Take(*ds_, "a"));
  // b stops renewing (it died): once its time has run out, a takes over, and b's next
  // batch finds the lease gone.
  admin_->Query("UPDATE " + Table("retention_lease") + " SET `expires_at` = UNIX_TIMESTAMP() - 1");
  EXPECT_TRUE(Take(*ds_, "a"));
  EXPECT_EQ(Batch(other, "b", "2024-01-01 00:00:00", 10), std::make_pair(false, uint64_t{0}));
  EXPECT_EQ(Batch(*ds_, "a", "2024-01-01 00:00:00", 10), std::make_pair(true, uint64_t{0}));
  EXPECT_EQ(admin_->Scalar("SELECT COUNT(*) FROM " + Table("retention_lease")), "1");
}

TEST_F(RetentionTest, OfManyConcurrentTakersOneWins) {
  constexpr int kTakers = 8;
  std::vector<mysqlds::DataSource*> sources;
  for (int i = 0; i < kTakers; ++i) sources.push_back(&Opened());
  // The first round also races to create the lease's row.
  admin_->Query("DELETE FROM " + Table("retention_lease"));
  for (int round = 0; round < 5; ++round) {
    std::atomic<int> winners{0};
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kTakers; ++i) {
      threads.emplace_back([&, i] {
        ready.fetch_add(1);
        while (ready.load() < kTakers) std::this_thread::yield();
        if (Take(*sources[i], fmt::format("t{}-{}", round, i))) winners.fetch_add(1);
      });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(winners.load(), 1) << "round " << round;
    admin_->Query("UPDATE " + Table("retention_lease") + " SET `expires_at` = 0");
  }
}

TEST_F(RetentionTest, TheDeletionWalksTheTimeIndex) {
  admin_->Query("SET SESSION max_recursive_iterations = 10000");
  admin_->Query(fmt::format(
      "INSERT INTO {} (`id`, `location_time`) WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL "
      "SELECT i + 1 FROM n WHERE i < 4999) SELECT CONCAT('s', LPAD(i, 5, '0')), "
      "'2024-01-01 00:00:00' + INTERVAL i * 10 MINUTE FROM n",
      Table("location_record")));
  admin_->Query("ANALYZE TABLE " + Table("location_record"));
  admin_->Query("USE `" + db_ + "`");
  std::string sql = mysqlds::RetentionDeleteSql();
  sql.replace(sql.find('?'), 1, "'2024-01-20 00:00:00'");
  sql.replace(sql.find('?'), 1, "10000");
  Rows plan = admin_->Query("EXPLAIN " + sql);
  // id, select_type, table, type, possible_keys, key, key_len, ref, rows, Extra: the batch
  // is read from the index in its order, and its rows are deleted by their key.
  bool walked = false;
  for (const auto& step : plan) {
    if (step[1] == "DERIVED") {
      walked = step[5].value_or("NULL") == "idx_location_time_id";
      EXPECT_THAT(step[9].value_or(""), Not(HasSubstr("filesort"))) << sql;
    } else if (step[2] == "r") {
      EXPECT_EQ(step[5].value_or("NULL"), "PRIMARY") << sql;
    }
  }
  EXPECT_TRUE(walked) << sql;
}

}  // namespace
}  // namespace storage_test
