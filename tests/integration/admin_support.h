// Support of the admin listener tests: the [Admin] table of a configuration, a sample of
// the metrics text read by its name and labels, and bounded waiting.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "support/mysql_env.h"
#include "support/service_process.h"

namespace admintest {

// The [Admin] table for 127.0.0.1:port, to append to a configuration.
std::string AdminSection(int port);

// The value of the sample whose name and labels are exactly series
// ('orvane_bot_types_added_total', 'orvane_http_requests_total{route="/x",...}'), or nullopt.
std::optional<double> Sample(std::string_view metrics, std::string_view series);

// GET of the admin route path: status and body (status 0 when there was no answer).
struct Answer {
  int status = 0;
  std::string body;
};
Answer AdminGet(int port, std::string_view path);

// Waits (bounded, a guard against hanging) until pred holds.
template <class Pred>
bool WaitFor(Pred pred, std::chrono::seconds limit = std::chrono::seconds(20)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// A test with a database of its own on the MariaDB of scripts/test (skipped without one), a
// port for the API and one for the admin listener, and the service it starts.
class ServiceTest : public testing::Test {
 protected:
  explicit ServiceTest(std::string db_prefix) : db_prefix_(std::move(db_prefix)) {}
  void SetUp() override;
  void TearDown() override;

  testsupport::MysqlEnv env_;
  std::string db_;
  int port_ = 0;
  int admin_ = 0;
  std::unique_ptr<testsupport::ServiceProcess> svc_;

 private:
  std::string db_prefix_;
};

}  // namespace admintest
