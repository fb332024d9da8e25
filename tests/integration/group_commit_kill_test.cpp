// The service SIGKILLed while groups of posts are in flight, under clients that send every
// unanswered report (with its device) again until it is answered: after the restart, every
// report is stored exactly once, and every answer names the stored row.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "admin_support.h"
#include "support/http_client.h"
#include "support/mysql_env.h"
#include "support/service_process.h"

namespace {

using admintest::WaitFor;
using testsupport::ServiceProcess;

class GroupCommitKill : public admintest::ServiceTest {
 protected:
  GroupCommitKill() : ServiceTest("gc_kill") {}
};

// The id in a success envelope, or "" for any other answer.
std::string AnsweredId(const std::string& body) {
  constexpr std::string_view kHead = R"({"code":200,"data":{"id":")";
  if (!body.starts_with(kHead)) return "";
  size_t end = body.find('"', kHead.size());
  return end == std::string::npos ? "" : body.substr(kHead.size(), end - kHead.size());
}

TEST_F(GroupCommitKill, EveryResentReportIsStoredOnceAfterAKillWithGroupsInFlight) {
  constexpr int kClients = 16, kReports = 150;  // reports per client, one device each
  const std::string config = testsupport::ServiceConfig(port_, db_);
  svc_ = std::make_unique<ServiceProcess>(config);
  ASSERT_TRUE(svc_->WaitForOutput("[服务启动完成]")) << svc_->Stdout();

  std::atomic<int> answered{0}, resent{0};
  std::mutex mu;
  std::map<std::pair<int, int>, std::string> ids;  // (client, report) -> answered id
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      testsupport::HttpClient http;
      for (int n = 0; n < kReports; ++n) {
        const std::string body =
            fmt::format(R"({{"deviceId":"dev-{}","locationTime":"2024-05-01 {:02}:{:02}:{:02}",)"
                        R"("latitude":31.2,"description":"r{}-{}"}})",
                        c, n / 3600, n / 60 % 60, n % 60, c, n);
        for (int attempt = 0;; ++attempt) {
          if (attempt > 0) resent.fetch_add(1);
          if (attempt > 2000) return;  // a guard against hanging; the checks below fail
          if (!http.Connected() && !http.Connect(port_)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
          }
          auto r = http.Request("POST", "/record/location/post", {"Content-Type: application/json"},
                                body);
          std::string id = r ? AnsweredId(r->body) : "";
          if (id.empty()) {
            http.Close();
            continue;
          }
          std::lock_guard lock(mu);
          ids[{c, n}] = id;
          answered.fetch_add(1);
          break;
        }
      }
    });
  }
  // Kill while posts are arriving from every client; groups form while one is in flight.
  ASSERT_TRUE(WaitFor([&] { return answered.load() >= kClients * kReports / 3; }));
  svc_->Signal(SIGKILL);
  EXPECT_EQ(svc_->WaitExit(), 128 + SIGKILL);
  const int before_restart = answered.load();
  svc_ = std::make_unique<ServiceProcess>(config);
  ASSERT_TRUE(svc_->WaitForOutput("[服务启动完成]")) << svc_->Stdout();
  for (auto& t : clients) t.join();

  ASSERT_EQ(answered.load(), kClients * kReports);
  EXPECT_LT(before_restart, kClients * kReports) << "the kill came after the load";
  const std::string total =
      testsupport::QueryScalar(env_, db_, "SELECT COUNT(*) FROM location_record");
  EXPECT_EQ(total, std::to_string(kClients * kReports));
  EXPECT_EQ(testsupport::QueryScalar(
                env_, db_,
                "SELECT COUNT(*) FROM (SELECT 1 FROM location_record GROUP BY device_id, "
                "location_time) AS k"),
            std::to_string(kClients * kReports));
  // Every answer, before or after the kill, names the row that holds its report.
  std::map<std::string, std::string> stored;  // description -> id
  for (const auto& row :
       testsupport::QueryRows(env_, db_, "SELECT description, id FROM location_record")) {
    stored[row[0]] = row[1];
  }
  int mismatched = 0;
  for (const auto& [key, id] : ids) {
    if (stored[fmt::format("r{}-{}", key.first, key.second)] != id) ++mismatched;
  }
  EXPECT_EQ(mismatched, 0);
  std::cout << fmt::format(
      "[ figures ] kill under resends: {} answered before the restart, {} "
      "resends, {} rows\n",
      before_restart, resent.load(), total);
}

}  // namespace
