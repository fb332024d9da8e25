// Reports sent again against the real server: a report of a device at a time that device
// already reported is stored once and answered with the stored one, alone, in a batch and
// when many copies arrive at once.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include "storage_fixture.h"

namespace storage_test {
namespace {

using ::testing::HasSubstr;

util::Time At(int h, int mi, int s, absl::Duration fraction = absl::ZeroDuration()) {
  return util::Time(
      absl::FromCivil(absl::CivilSecond(2023, 1, 5, h, mi, s), util::ShanghaiZone()) + fraction,
      true);
}

model::LocationRecord Report(std::string id, std::string device, util::Time time,
                             double latitude = 31.2) {
  model::LocationRecord r;
  r.Id = std::move(id);
  r.DeviceId = std::move(device);
  r.LocationTime = time;
  r.Latitude = latitude;
  return r;
}

class ResendTest : public StorageTest {
 protected:
  void SetUp() override {
    StorageTest::SetUp();
    if (!HasFatalFailure()) ds_ = &Opened();
  }
  int Rows() {
    return std::stoi(admin_->Scalar("SELECT COUNT(*) FROM " + Table("location_record")));
  }
  mysqlds::DataSource* ds_ = nullptr;
};

TEST_F(ResendTest, AResendIsStoredOnceAndAnsweredWithTheFirstReport) {
  database::StoreOutcome out;
  ASSERT_FALSE(ds_->RecordLocation(Report("first", "phone-1", At(9, 3, 7), 31.2), &out));
  EXPECT_FALSE(out.repeat);

  // The resend differs in its id and another member: the first report wins.
  util::Error err = ds_->RecordLocation(Report("again", "phone-1", At(9, 3, 7), 40.0), &out);
  ASSERT_FALSE(err) << err.Text();
  ASSERT_TRUE(out.repeat);
  EXPECT_EQ(out.stored.Id, "first");
  EXPECT_EQ(out.stored.Latitude, 31.2);
  EXPECT_EQ(out.stored.DeviceId, "phone-1");
  EXPECT_EQ(out.stored.LocationTime.String(), "2023-01-05 09:03:07");
  // Times have whole seconds: half a second later is the same report.
  ASSERT_FALSE(
      ds_->RecordLocation(Report("later", "phone-1", At(9, 3, 7, absl::Milliseconds(500))), &out));
  EXPECT_TRUE(out.repeat);
  EXPECT_EQ(out.stored.Id, "first");
  EXPECT_EQ(Rows(), 1);
}

TEST_F(ResendTest, ReportsOutsideTheRuleAreStoredAsTheyCome) {
  ASSERT_FALSE(ds_->RecordLocation(Report("base", "phone-1", At(9, 3, 7))));
  struct Case {
    const char* what;
    model::LocationRecord report;
  };
  const Case cases[] = {
      {"another device at the same time", Report("other", "phone-2", At(9, 3, 7))},
      {"the device's next second", Report("next", "phone-1", At(9, 3, 8))},
      {"a device id that differs only in case", Report("case", "Phone-1", At(9, 3, 7))},
      {"no device", Report("anon-1", "", At(9, 3, 7))},
      {"no device again", Report("anon-2", "", At(9, 3, 7))},
      {"no time", Report("untimed-1", "phone-1", util::Time())},
      {"no time again", Report("untimed-2", "phone-1", util::Time())},
  };
  for (const Case& c : cases) {
    database::StoreOutcome out;
    util::Error err = ds_->RecordLocation(c.report, &out);
    EXPECT_FALSE(err) << c.what << ": " << err.Text();
    EXPECT_FALSE(out.repeat) << c.what;
  }
  EXPECT_EQ(Rows(), 8);
  // A report without a device keeps NULL in the column, not the empty text.
  EXPECT_EQ(admin_->Scalar("SELECT COUNT(*) FROM " + Table("location_record") +
                           " WHERE device_id IS NULL"),
            "2");
}

TEST_F(ResendTest, AClashOfIdsIsStillTheServersErrorAndNotARepeat) {
  ASSERT_FALSE(ds_->RecordLocation(Report("same-id", "phone-1", At(9, 0, 0))));
  database::StoreOutcome out;
  util::Error err = ds_->RecordLocation(Report("same-id", "phone-1", At(10, 0, 0)), &out);
  EXPECT_THAT(err.Text(), HasSubstr("Duplicate entry 'same-id' for key 'PRIMARY'"));
  EXPECT_FALSE(out.repeat);
  EXPECT_EQ(Rows(), 1);
}

TEST_F(ResendTest, ABatchAnswersRepeatsWithTheStoredOrTheEarlierElement) {
  ASSERT_FALSE(ds_->RecordLocation(Report("stored", "phone-1", At(8, 0, 0), 1)));
  // More than one statement's worth of rows, so that the batch runs as a transaction.
  std::vector<model::LocationRecord> batch;
  batch.push_back(Report("b0", "phone-1", At(8, 0, 0), 2));  // repeats the stored report
  batch.push_back(Report("b1", "phone-2", At(8, 0, 0), 3));  // new
  batch.push_back(Report("b2", "phone-2", At(8, 0, 0), 4));  // repeats element 1
  batch.push_back(Report("b3", "", At(8, 0, 0)));            // no device: stored
  batch.push_back(Report("b4", "", At(8, 0, 0)));            // no device: stored
  for (int i = 0; i < 120; ++i) {
    batch.push_back(Report(fmt::format("s{}", i), "phone-3", At(8, 1, 0, absl::Seconds(i))));
  }
  batch.push_back(Report("last", "phone-3", At(8, 1, 0)));  // repeats element 5, far back

  std::vector<database::StoreOutcome> outcomes;
  util::Error err = ds_->RecordLocations(batch, &outcomes);
  ASSERT_FALSE(err) << err.Text();
  ASSERT_EQ(outcomes.size(), batch.size());
  EXPECT_TRUE(outcomes[0].repeat);
  EXPECT_EQ(outcomes[0].stored.Id, "stored");
  EXPECT_EQ(outcomes[0].stored.Latitude, 1);
  EXPECT_FALSE(outcomes[1].repeat);
  EXPECT_TRUE(outcomes[2].repeat);
  EXPECT_EQ(outcomes[2].stored.Id, "b1");
  EXPECT_EQ(outcomes[2].stored.Latitude, 3);
  EXPECT_FALSE(outcomes[3].repeat);
  EXPECT_FALSE(outcomes[4].repeat);
  EXPECT_TRUE(outcomes.back().repeat);
  EXPECT_EQ(outcomes.back().stored.Id, "s0");
  EXPECT_EQ(Rows(), 1 + 3 + 120);

  // The same batch again stores nothing and answers every element with a stored report.
  std::vector<model::LocationRecord> again = batch;
  for (auto& r : again) r.Id += "-again";
  again.erase(again.begin() + 3, again.begin() + 5);  // the two without a device
  ASSERT_FALSE(ds_->RecordLocations(again, &outcomes));
  for (size_t i = 0; i < outcomes.size(); ++i) {
    EXPECT_TRUE(outcomes[i].repeat) << i;
    EXPECT_THAT(outcomes[i].stored.Id, ::testing::Not(HasSubstr("again"))) << i;
  }
  EXPECT_EQ(Rows(), 1 + 3 + 120);
}

TEST_F(ResendTest, ConcurrentResendsThroughTwoGroupsStoreOneRowAndAllSucceed) {
  // Two groups stand for two processes, each with its own connections.
  mysqlds::DataSource& a = *ds_;
  mysqlds::DataSource& b = Make({}, 16);
  ASSERT_FALSE(b.Open(database::OpenMode::kConnectOnly));
  constexpr int kSenders = 32;
  std::mutex mu;
  std::map<std::string, int> answers;  // stored id or error text -> count
  int repeats = 0;
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < kSenders; ++i) {
    threads.emplace_back([&, i] {
      while (!go.load()) std::this_thread::yield();
      database::StoreOutcome out;
      model::LocationRecord r = Report(fmt::format("copy-{}", i), "racer", At(12, 0, 0));
      util::Error err = (i % 2 ? a : b).RecordLocation(r, &out);
      std::lock_guard lock(mu);
      ++answers[err ? "error: " + err.Text() : out.repeat ? out.stored.Id : r.Id];
      repeats += out.repeat ? 1 : 0;
    });
  }
  go = true;
  for (auto& t : threads) t.join();
  ASSERT_EQ(answers.size(), 1u) << answers.begin()->first;
  EXPECT_EQ(answers.begin()->second, kSenders);
  EXPECT_EQ(repeats, kSenders - 1);
  EXPECT_EQ(Rows(), 1);
}

}  // namespace
}  // namespace storage_test
