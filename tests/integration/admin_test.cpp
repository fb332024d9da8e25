// The admin listener on the real binary: health, readiness (ready, draining during a
// shutdown, MariaDB stopped, no identifier generator) and the metrics' values after a known
// set of requests, in a single process and summed over prefork workers.
#include <gtest/gtest.h>
#include <signal.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "admin_support.h"
#include "support/http_client.h"
#include "support/mysql_env.h"
#include "support/private_mariadb.h"
#include "support/service_process.h"

namespace {

using admintest::AdminGet;
using admintest::AdminSection;
using admintest::Answer;
using admintest::Sample;
using admintest::WaitFor;
using testsupport::Fetch;
using testsupport::ServiceProcess;

const std::vector<std::string> kJson = {"Content-Type: application/json"};
constexpr const char* kReady = R"({"status":"ready"})";

class AdminTest : public admintest::ServiceTest {
 protected:
  AdminTest() : ServiceTest("admin") {}
  // Starts the service and waits until the admin listener finds it ready.
  void Start(bool prefork, int cpus = 0) {
    svc_ = std::make_unique<ServiceProcess>(
        testsupport::ServiceConfig(port_, db_, prefork) + AdminSection(admin_), cpus);
    ASSERT_TRUE(WaitFor([&] { return AdminGet(admin_, "/readyz").body == kReady; }))
        << svc_->Stdout();
  }
};

TEST_F(AdminTest, HealthAndReadinessAndRoutesApartFromTheApi) {
  Start(false);
  Answer health = AdminGet(admin_, "/healthz");
  EXPECT_EQ(health.status, 200);
  EXPECT_EQ(health.body, "ok");
  Answer ready = AdminGet(admin_, "/readyz");
  EXPECT_EQ(ready.status, 200);
  EXPECT_EQ(ready.body, kReady);
  // Each listener keeps its own routes: the API's 404 envelope stays as it was.
  EXPECT_EQ(AdminGet(admin_, "/bot/type/list").status, 404);
  auto api = Fetch(port_, "GET", "/metrics");
  ASSERT_TRUE(api);
  EXPECT_EQ(api->status, 404);
  EXPECT_EQ(api->body, R"({"code":404,"data":null,"msg":"页面不存在"})");
}

// A known set of requests; in prefork mode each goes on a connection of its own, so the
// kernel spreads them over the workers.
void SendKnownRequests(int port) {
  for (int i = 0; i < 30; ++i) ASSERT_EQ(Fetch(port, "GET", "/bot/type/list")->status, 200);
  for (int i = 0; i < 4; ++i) ASSERT_EQ(Fetch(port, "GET", "/no/such")->status, 404);
  ASSERT_EQ(Fetch(port, "POST", "/bot/type/add", kJson, R"({"name":"adm","active":true})")->body,
            R"({"code":200,"data":true,"msg":"OK"})");
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(Fetch(port, "POST", "/record/location/post", kJson,
                    R"({"locationTime":"2023-01-05 09:03:07","latitude":31.2,"longitude":121.5})")
                  ->status,
              200);
  }
  // A failure answered with HTTP 200 and the envelope's code 500.
  auto bad = Fetch(port, "POST", "/record/location/post", kJson, R"({"locationTime":"yesterday"})");
  ASSERT_EQ(bad->status, 200);
  ASSERT_TRUE(bad->body.starts_with(R"({"code":500,)")) << bad->body;
  ASSERT_EQ(Fetch(port, "OPTIONS", "/bot/type/list")->status, 204);
  ASSERT_EQ(Fetch(port, "POST", "/bot/type/list")->status, 405);
}

void ExpectKnownFigures(const std::string& m) {
  // code 0: an answer without an envelope, which has no code label.
  auto requests = [&](std::string_view route, std::string_view method, int status, int code) {
    std::string code_label = code == 0 ? "" : fmt::format(",code=\"{}\"", code);
    return Sample(m, fmt::format("orvane_http_requests_total{{route=\"{}\",method=\"{}\","
                                 "status=\"{}\"{}}}",
                                 route, method, status, code_label));
  };
  EXPECT_EQ(requests("/bot/type/list", "GET", 200, 200), 30);
  EXPECT_EQ(requests("unmatched", "GET", 404, 404), 4);
  EXPECT_EQ(requests("/bot/type/add", "POST", 200, 200), 1);
  EXPECT_EQ(requests("/record/location/post", "POST", 200, 200), 5);
  EXPECT_EQ(requests("/record/location/post", "POST", 200, 500), 1);
  EXPECT_EQ(requests("unmatched", "OPTIONS", 204, 0), 1);
  EXPECT_EQ(requests("unmatched", "POST", 405, 500), 1);
  // Never the raw path.
  EXPECT_EQ(m.find("/no/such"), std::string::npos);
  const std::string list = R"(route="/bot/type/list",method="GET",status="200",code="200")";
  EXPECT_EQ(Sample(m, "orvane_http_request_duration_seconds_count{" + list + "}"), 30);
  EXPECT_EQ(Sample(m, "orvane_http_request_duration_seconds_bucket{" + list + ",le=\"+Inf\"}"), 30);
  EXPECT_GT(*Sample(m, "orvane_http_request_duration_seconds_sum{" + list + "}"), 0);
  EXPECT_EQ(Sample(m, "orvane_http_requests_in_flight"), 0);

  EXPECT_EQ(Sample(m, "orvane_location_records_stored_total"), 5);
  EXPECT_EQ(Sample(m, "orvane_bot_types_added_total"), 1);
  EXPECT_EQ(Sample(m, "orvane_ids_issued_total"), 6);
  EXPECT_EQ(Sample(m, R"(orvane_db_query_duration_seconds_count{operation="list_bot_types"})"), 30);
  EXPECT_EQ(Sample(m, R"(orvane_db_query_duration_seconds_count{operation="record_location"})"), 5);
  EXPECT_EQ(Sample(m, R"(orvane_db_query_duration_seconds_count{operation="add_bot_type"})"), 1);
  EXPECT_EQ(Sample(m, R"(orvane_db_query_errors_total{operation="list_bot_types"})"), 0);
  EXPECT_GE(Sample(m, "orvane_db_pool_connections_open").value_or(0), 1);
  EXPECT_EQ(Sample(m, "orvane_db_pool_connections_in_use"), 0);
  EXPECT_EQ(Sample(m, "orvane_db_pool_waits_total"), 0);
  // Every process with a data source is on the first (only) connection string.
  EXPECT_GE(Sample(m, R"(orvane_db_connection_string_in_use{index="0"})").value_or(0), 1);
  EXPECT_EQ(Sample(m, R"(orvane_db_connection_string_in_use{index="1"})"), std::nullopt);
  EXPECT_GT(Sample(m, "process_resident_memory_bytes").value_or(0), 0);
  EXPECT_GT(Sample(m, "process_open_fds").value_or(0), 0);
  EXPECT_GT(Sample(m, "process_start_time_seconds").value_or(0), 1.6e9);
}

TEST_F(AdminTest, MetricsCountAKnownSetOfRequests) {
  Start(false);
  SendKnownRequests(port_);
  Answer metrics = AdminGet(admin_, "/metrics");
  ASSERT_EQ(metrics.status, 200);
  ExpectKnownFigures(metrics.body);
}

TEST_F(AdminTest, PreforkMetricsCoverEveryWorker) {
  Start(true, 3);
  SendKnownRequests(port_);
  Answer metrics = AdminGet(admin_, "/metrics");
  ASSERT_EQ(metrics.status, 200);
  ExpectKnownFigures(metrics.body);
  // The connections of every worker are counted (one pool each, a connection or more).
  std::vector<pid_t> workers = testsupport::ChildPidsFromBanner(svc_->Stdout());
  ASSERT_GE(workers.size(), 2u) << svc_->Stdout();
  EXPECT_GE(Sample(metrics.body, "orvane_db_pool_connections_open").value_or(0), workers.size());
  EXPECT_GE(Sample(metrics.body, R"(orvane_db_connection_string_in_use{index="0"})").value_or(0),
            workers.size());
}

// The metrics made by a reload count the database as well as the requests: the data
// sources are opened anew for them even though their settings stay.
TEST_F(AdminTest, AnAdminListenerAddedByAReloadCountsTheDatabaseToo) {
  svc_ = std::make_unique<ServiceProcess>(testsupport::ServiceConfig(port_, db_));
  ASSERT_TRUE(svc_->WaitForOutput("[服务启动完成]")) << svc_->Stdout();
  svc_->WriteConfig(testsupport::ServiceConfig(port_, db_) + AdminSection(admin_));
  ASSERT_TRUE(svc_->WaitForOutput("[√] [配置已重新加载]")) << svc_->Stdout();
  ASSERT_TRUE(WaitFor([&] { return AdminGet(admin_, "/readyz").body == kReady; }))
      << svc_->Stdout();
  SendKnownRequests(port_);
  Answer metrics = AdminGet(admin_, "/metrics");
  ASSERT_EQ(metrics.status, 200);
  ExpectKnownFigures(metrics.body);
}

TEST_F(AdminTest, NotReadyFromTheMomentAShutdownDrains) {
  Start(false);
  // The start message comes before the server's threads exist, and making them takes a
  // while under the sanitizers: an answer shows that connections are being accepted.
  auto first = Fetch(port_, "GET", "/no/such");
  ASSERT_TRUE(first);
  ASSERT_EQ(first->status, 404);
  // A request whose body is still on its way holds the drain open.
  testsupport::HttpClient slow;
  ASSERT_TRUE(slow.Connect(port_));
  const std::string head = R"({"name":"drain",)";
  const std::string tail = R"("active":true})";
  ASSERT_TRUE(
      slow.Send(fmt::format("POST /bot/type/add HTTP/1.1\r\nHost: x\r\n"
                            "Content-Type: application/json\r\nContent-Length: {}\r\n\r\n{}",
                            head.size() + tail.size(), head)));
  // Time for the server to accept it, also on a loaded machine: one still in the listen
  // queue when the stop begins is refused with it.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  svc_->Signal(SIGTERM);
  Answer during;
  ASSERT_TRUE(WaitFor([&] {
    during = AdminGet(admin_, "/readyz");
    return during.status == 503;
  }));
  EXPECT_EQ(during.body, R"({"status":"not ready","reason":"draining"})");
  EXPECT_EQ(AdminGet(admin_, "/healthz").status, 200);
  // The request in flight is still answered, then the process ends.
  ASSERT_TRUE(slow.Send(tail));
  testsupport::HttpResponse answer;
  ASSERT_TRUE(slow.Read(&answer));
  EXPECT_EQ(answer.body, R"({"code":200,"data":true,"msg":"OK"})");
  EXPECT_EQ(svc_->WaitExit(), 0);
}

TEST_F(AdminTest, NotReadyWithoutAnIdentifierGenerator) {
  std::string config = testsupport::ServiceConfig(port_, db_) + AdminSection(admin_);
  // A start time after now: no generator can be made.
  config.replace(config.find("2023-01-01"), 10, "2999-01-01");
  svc_ = std::make_unique<ServiceProcess>(config);
  ASSERT_TRUE(svc_->WaitForOutput("[服务启动完成]")) << svc_->Stdout();
  Answer ready = AdminGet(admin_, "/readyz");
  EXPECT_EQ(ready.status, 503);
  EXPECT_EQ(ready.body, R"({"status":"not ready","reason":"no identifier generator"})");
}

TEST(AdminReadiness, FollowsTheDatabaseServer) {
  const char* ctl = std::getenv("ORVANE_TEST_MYSQL_CTL");
  if (ctl == nullptr) GTEST_SKIP() << "ORVANE_TEST_MYSQL_CTL not set (run through scripts/test)";
  testsupport::PrivateMariaDb mariadb(ctl);
  ASSERT_TRUE(mariadb.Start()) << "private MariaDB did not start";
  int port = testsupport::FreePort();
  int admin = testsupport::FreePort();
  ServiceProcess svc(testsupport::ServiceConfigOn(mariadb.Env(), port, "admin_ready", false) +
                     AdminSection(admin));
  ASSERT_TRUE(WaitFor([&] { return AdminGet(admin, "/readyz").body == kReady; })) << svc.Stdout();

  ASSERT_TRUE(mariadb.Stop());
  Answer down = AdminGet(admin, "/readyz");
  EXPECT_EQ(down.status, 503);
  EXPECT_TRUE(down.body.starts_with(R"({"status":"not ready","reason":")")) << down.body;
  EXPECT_EQ(AdminGet(admin, "/healthz").status, 200);

  ASSERT_TRUE(mariadb.Start()) << "private MariaDB did not start again";
  EXPECT_TRUE(WaitFor([&] { return AdminGet(admin, "/readyz").body == kReady; }));
}

}  // namespace
