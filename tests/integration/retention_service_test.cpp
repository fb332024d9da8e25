// The retention limit on the real binary: a single process deletes the old reports in one
// run soon after its start (batches, one log line with the count and the cut-off, the
// metric), keeps recent reports and those without a time, and runs again soon with a new
// limit after a reload; in prefork mode one process of the host does it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include <absl/time/clock.h>
#include <absl/time/time.h>
#include <fmt/format.h>

#include "admin_support.h"
#include "retention/cutoff.h"
#include "support/mysql_env.h"
#include "support/service_process.h"
#include "util/time.h"

namespace {

using admintest::AdminGet;
using admintest::AdminSection;
using admintest::Sample;
using admintest::WaitFor;
using testsupport::CountOf;
using testsupport::ServiceProcess;

constexpr const char* kRunLine = "[retention] 已删除";

class RetentionService : public admintest::ServiceTest {
 protected:
  RetentionService() : ServiceTest("retention") {}

  std::string Config(bool prefork, int days) const {
    return testsupport::ServiceConfig(port_, db_, prefork) + AdminSection(admin_) +
           fmt::format("[Location]\nRetentionDays = {}\n", days);
  }
  // Creates the tables (a start without the limit), so that the reports are in place
  // before the first run of the next start.
  void MakeTables() {
    ServiceProcess first(testsupport::ServiceConfig(port_, db_));
    ASSERT_TRUE(first.WaitForOutput("[服务启动完成]")) << first.Stdout();
  }
  // n reports whose location times lie days_old days (and up to n seconds more) ago.
  void Seed(const std::string& prefix, int n, int days_old) {
    testsupport::QueryScalar(
        env_, db_,
        fmt::format("INSERT INTO `location_record` (`id`, `location_time`) SELECT "
                    "CONCAT('{}', `seq`), NOW() - INTERVAL {} DAY - INTERVAL `seq` SECOND "
                    "FROM `seq_1_to_{}`",
                    prefix, days_old, n));
  }
  void SeedNoTime(int n) {
    testsupport::QueryScalar(
        env_, db_,
        fmt::format("INSERT INTO `location_record` (`id`) SELECT CONCAT('none', `seq`) FROM "
                    "`seq_1_to_{}`",
                    n));
  }
  int Rows() {
    return std::stoi(testsupport::QueryScalar(env_, db_, "SELECT COUNT(*) FROM location_record"));
  }
  double Deleted() {
    return Sample(AdminGet(admin_, "/metrics").body, "orvane_location_records_deleted_total")
        .value_or(-1);
  }
  // The cut-offs of the run lines in out, with their counts.
  static std::vector<std::pair<int, std::string>> Runs(const std::string& out) {
    static const std::regex kLine(
        R"(\[retention\] 已删除 (\d+) 条定位记录, 截止时间 (\d{4}-\d\d-\d\d \d\d:\d\d:\d\d))");
    std::vector<std::pair<int, std::string>> runs;
    for (std::sregex_iterator it(out.begin(), out.end(), kLine), end; it != end; ++it) {
      runs.emplace_back(std::stoi((*it)[1]), (*it)[2]);
    }
    return runs;
  }
  // Whether a cut-off text lies within a minute of days days before now.
  static bool NearCutoff(const std::string& text, int days) {
    absl::Time got;
    std::string err;
    if (!absl::ParseTime("%Y-%m-%d %H:%M:%S", text, util::ShanghaiZone(), &got, &err)) {
      return false;
    }
    return absl::AbsDuration(got - (absl::Now() - absl::Hours(24) * days)) < absl::Minutes(1);
  }
};

TEST_F(RetentionService, OneRunDeletesTheOldReportsAndAReloadedLimitRunsSoon) {
  MakeTables();
  Seed("old", 2500, 40);  // three batches
  Seed("new", 10, 1);
  Seed("mid", 7, 20);  // inside 30 days, outside 10
  SeedNoTime(5);
  ASSERT_EQ(Rows(), 2522);
  svc_ = std::make_unique<ServiceProcess>(Config(false, 30));
  ASSERT_TRUE(svc_->WaitForOutput(kRunLine, 1, std::chrono::seconds(60))) << svc_->Stdout();
  auto runs = Runs(svc_->Stdout());
  ASSERT_EQ(runs.size(), 1u) << svc_->Stdout();
  EXPECT_EQ(runs[0].first, 2500);
  EXPECT_TRUE(NearCutoff(runs[0].second, 30)) << runs[0].second;
  EXPECT_EQ(Rows(), 22);
  EXPECT_EQ(Deleted(), 2500);

  // A shorter limit: the next run comes soon, not an hour later, and takes the 20-day-old
  // reports; those without a time stay.
  svc_->WriteConfig(Config(false, 10));
  ASSERT_TRUE(svc_->WaitForOutput(kRunLine, 2, std::chrono::seconds(60))) << svc_->Stdout();
  runs = Runs(svc_->Stdout());
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[1].first, 7);
  EXPECT_TRUE(NearCutoff(runs[1].second, 10)) << runs[1].second;
  EXPECT_EQ(Rows(), 15);
  EXPECT_EQ(testsupport::QueryScalar(env_, db_,
                                     "SELECT COUNT(*) FROM location_record WHERE "
                                     "location_time IS NULL"),
            "5");
  EXPECT_EQ(Deleted(), 2507);
}

TEST_F(RetentionService, InPreforkOneProcessOfTheHostDeletes) {
  MakeTables();
  Seed("old", 1200, 40);
  svc_ = std::make_unique<ServiceProcess>(Config(true, 30), 2);
  ASSERT_TRUE(svc_->WaitForOutput(kRunLine, 1, std::chrono::seconds(60))) << svc_->Stdout();
  // Runners in the workers would start their runs at the same moment, and find the lease
  // held or the work done; none of them may run at all.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  const std::string out = svc_->Stdout();
  EXPECT_EQ(CountOf(out, "[retention]"), 1) << out;
  auto runs = Runs(out);
  ASSERT_EQ(runs.size(), 1u) << out;
  EXPECT_EQ(runs[0].first, 1200);
  EXPECT_EQ(Rows(), 0);
  EXPECT_EQ(Deleted(), 1200);
}

}  // namespace
