/*
 * Implements the helpers that let tests configure the admin listener, fetch from it and read
 * single metrics, and the fixture that prepares a database name and ports but leaves starting the
 * service to the test.
 */
#include "admin_support.h"

#include <cstdlib>

#include <fmt/format.h>

#include "support/http_client.h"

namespace admintest {

std::string AdminSection(int port) {
  return fmt::format("\n[Admin]\nAddr = '127.0.0.1:{}'\n", port);
}

std::optional<double> Sample(std::string_view metrics, std::string_view series) {
  size_t at = 0;
  while (at < metrics.size()) {
    size_t end = metrics.find('\n', at);
    if (end == std::string_view::npos) end = metrics.size();
    std::string_view line = metrics.substr(at, end - at);
    at = end + 1;
    // The space must follow at once, so "a_total" matches "a_total 3" but not "a_total_x 3" or
    // "a_total{b="c"} 3".
    if (line.size() > series.size() && line.starts_with(series) && line[series.size()] == ' ') {
      return std::strtod(std::string(line.substr(series.size() + 1)).c_str(), nullptr);
    }
  }
  return std::nullopt;
}

Answer AdminGet(int port, std::string_view path) {
  Answer out;
  if (auto r = testsupport::Fetch(port, "GET", path)) {
    out.status = r->status;
    out.body = r->body;
  }
  return out;
}

void ServiceTest::SetUp() {
  env_ = testsupport::GetMysqlEnv();
  if (!env_.Available()) GTEST_SKIP() << "no MariaDB given (run through scripts/test)";
  db_ = testsupport::UniqueDatabaseName(db_prefix_);
  port_ = testsupport::FreePort();
  admin_ = testsupport::FreePort();
}

void ServiceTest::TearDown() {
  // Stops the service before its database is dropped; a no-op when none was started.
  svc_.reset();
  if (env_.Available()) testsupport::DropDatabase(env_, db_);
}

}  // namespace admintest
