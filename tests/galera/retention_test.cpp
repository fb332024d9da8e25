// Retention on the Galera cluster: the lease taken through different nodes at the same
// moment has one holder, and two instances with the limit on, started together, delete each
// old report once in runs that never overlap (their log lines and metrics).
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <absl/time/time.h>

#include <atomic>
#include <barrier>
#include <iostream>
#include <regex>
#include <thread>

#include "cluster.h"
#include "storage/mysql/datasource.h"
#include "storage/mysql/group.h"
#include "support/http_client.h"
#include "util/time.h"

namespace galera_test {
namespace {

class GaleraRetention : public ::testing::Test {
 protected:
  void SetUp() override {
    std::optional<Cluster> cluster = Cluster::FromEnv();
    ASSERT_TRUE(cluster) << "run through scripts/test: ORVANE_TEST_GALERA_* are not set";
    cluster_ = *cluster;
    ASSERT_TRUE(cluster_.AllUp());
    db_ = testsupport::UniqueDatabaseName("galera_ret");
  }
  void TearDown() override {
    sources_.clear();
    testsupport::DropDatabase(cluster_.Node(1), db_);
  }
  // A data source on node i, opened (the first one creates the database and tables).
  mysqlds::DataSource& Opened(int node) {
    std::shared_ptr<mysqlds::Group> group;
    util::Error err = mysqlds::Group::Make({cluster_.Dsn(node, db_)}, 4, &group);
    if (err) {
      ADD_FAILURE() << err.Text();
      std::abort();
    }
    mysqlds::Config config;
    config.DataSources = {cluster_.Dsn(node, db_)};
    sources_.push_back(std::make_unique<mysqlds::DataSource>(group, config));
    EXPECT_FALSE(sources_.back()->Open(database::OpenMode::kPrepare));
    return *sources_.back();
  }
  std::string Scalar(int node, const std::string& sql) {
    return testsupport::QueryScalar(cluster_.Node(node), db_, sql);
  }

  Cluster cluster_;
  std::string db_;
  std::vector<std::unique_ptr<mysqlds::DataSource>> sources_;
};

TEST_F(GaleraRetention, TakersOnDifferentNodesAtOneMomentGetOneHolder) {
  // Two takers on each node; the first round also races to create the lease's row.
  std::vector<mysqlds::DataSource*> takers;
  for (int node : {1, 1, 2, 2, 3, 3}) takers.push_back(&Opened(node));
  ASSERT_TRUE(cluster_.Settled());
  constexpr int kRounds = 15;
  for (int round = 0; round < kRounds; ++round) {
    std::atomic<int> winners{0};
    std::barrier start(static_cast<std::ptrdiff_t>(takers.size()));
    std::vector<std::thread> threads;
    for (size_t i = 0; i < takers.size(); ++i) {
      threads.emplace_back([&, i] {
        start.arrive_and_wait();
        bool taken = false;
        util::Error err = takers[i]->TakeRetentionLease(fmt::format("h{}-{}", round, i),
                                                        std::chrono::seconds(60), &taken);
        EXPECT_FALSE(err) << err.Text();
        if (taken) winners.fetch_add(1);
      });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(winners.load(), 1) << "round " << round;
    ASSERT_TRUE(cluster_.Settled());
    Scalar(1, "UPDATE `retention_lease` SET `expires_at` = 0");
    ASSERT_TRUE(cluster_.Settled());
  }
}

// A run of one instance, from its log line: the count, and its end and duration.
struct RunLine {
  int count = 0;
  absl::Time end;
  absl::Duration took;
};

std::vector<RunLine> RunsIn(const std::string& out) {
  static const std::regex kLine(
      R"((\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3})\tINFO\t[^\t]*\t\[retention\] 已删除 (\d+) 条定位记录, )"
      R"(截止时间 [^,]*, 用时 ([0-9.]+) 秒)");
  std::vector<RunLine> runs;
  for (std::sregex_iterator it(out.begin(), out.end(), kLine), end; it != end; ++it) {
    RunLine run;
    std::string err;
    EXPECT_TRUE(absl::ParseTime("%Y-%m-%d %H:%M:%E3S", (*it)[1].str(), absl::LocalTimeZone(),
                                &run.end, &err))
        << err;
    run.count = std::stoi((*it)[2]);
    run.took = absl::Seconds(std::stod((*it)[3]));
    runs.push_back(run);
  }
  return runs;
}

double DeletedMetric(int admin_port) {
  auto r = testsupport::Fetch(admin_port, "GET", "/metrics");
  if (!r) return -1;
  std::smatch m;
  static const std::regex kSample(R"((?:^|\n)orvane_location_records_deleted_total (\S+))");
  return std::regex_search(r->body, m, kSample) ? std::stod(m[1]) : -1;
}

TEST_F(GaleraRetention, TwoInstancesDeleteEachOldReportOnceInRunsThatNeverOverlap) {
  // The tables first, then the reports, so that both are in place before the first runs.
  Opened(1);
  sources_.clear();
  constexpr int kOld = 3000, kRecent = 20;
  Scalar(1, fmt::format("INSERT INTO `location_record` (`id`, `location_time`) SELECT "
                        "CONCAT('old', `seq`), NOW() - INTERVAL 40 DAY - INTERVAL `seq` SECOND "
                        "FROM `seq_1_to_{}`",
                        kOld));
  Scalar(1, fmt::format("INSERT INTO `location_record` (`id`, `location_time`) SELECT "
                        "CONCAT('new', `seq`), NOW() - INTERVAL `seq` MINUTE FROM `seq_1_to_{}`",
                        kRecent));
  ASSERT_TRUE(cluster_.Settled());
  ASSERT_EQ(Scalar(2, "SELECT COUNT(*) FROM `location_record`"), std::to_string(kOld + kRecent));

  // A on nodes 1, 2, 3 and B on nodes 2, 3, 1, started at the same moment: their first runs
  // start within moments of each other.
  const int port_a = testsupport::FreePort(), port_b = testsupport::FreePort();
  const int admin_a = testsupport::FreePort(), admin_b = testsupport::FreePort();
  auto config = [&](int port, int admin, const std::vector<int>& order, int id) {
    return cluster_.ServiceConfig(port, db_, order, id) +
           fmt::format("[Admin]\nAddr = '127.0.0.1:{}'\n[Location]\nRetentionDays = 30\n", admin);
  };
  Instance a(config(port_a, admin_a, {1, 2, 3}, 1), port_a);
  Instance b(config(port_b, admin_b, {2, 3, 1}, 2), port_b);
  ASSERT_TRUE(a.WaitServing()) << a.process->Stdout().substr(0, 3000);
  ASSERT_TRUE(b.WaitServing()) << b.process->Stdout().substr(0, 3000);
  ASSERT_TRUE(WaitFor([&] { return DeletedMetric(admin_a) + DeletedMetric(admin_b) >= kOld; }))
      << DeletedMetric(admin_a) << " + " << DeletedMetric(admin_b);
  // Whoever tried while the other ran has finished too.
  std::this_thread::sleep_for(std::chrono::seconds(2));

  std::vector<RunLine> runs_a = RunsIn(a.process->Stdout()), runs_b = RunsIn(b.process->Stdout());
  ASSERT_FALSE(runs_a.empty() && runs_b.empty());
  int counted = 0;
  for (const RunLine& r : runs_a) counted += r.count;
  for (const RunLine& r : runs_b) counted += r.count;
  EXPECT_EQ(counted, kOld);
  EXPECT_EQ(DeletedMetric(admin_a) + DeletedMetric(admin_b), kOld);
  // Each run lies in [end - took, end]; the log's milliseconds allow 2 ms of slack.
  for (const RunLine& ra : runs_a) {
    for (const RunLine& rb : runs_b) {
      bool apart = ra.end - ra.took + absl::Milliseconds(2) >= rb.end ||
                   rb.end - rb.took + absl::Milliseconds(2) >= ra.end;
      EXPECT_TRUE(apart) << "A ran " << absl::FormatDuration(ra.took) << " until "
                         << absl::FormatTime(ra.end) << ", B " << absl::FormatDuration(rb.took)
                         << " until " << absl::FormatTime(rb.end);
    }
  }
  std::cout << "[ runs     ] A " << runs_a.size() << ", B " << runs_b.size()
            << "; lease refused: A "
            << testsupport::CountOf(a.process->Stdout(), "租约由其他进程持有") << ", B "
            << testsupport::CountOf(b.process->Stdout(), "租约由其他进程持有") << "\n";
  ASSERT_TRUE(cluster_.Settled());
  for (int node = 1; node <= 3; ++node) {
    EXPECT_EQ(Scalar(node, "SELECT COUNT(*) FROM `location_record`"), std::to_string(kRecent))
        << "node " << node;
  }
}

}  // namespace
}  // namespace galera_test
