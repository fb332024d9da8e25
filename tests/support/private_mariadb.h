// Test support: a MariaDB server of a test's own in a temporary directory, started and
// stopped with scripts/mariadb (ORVANE_TEST_MYSQL_CTL), so that stopping it leaves the
// server shared by the other tests up.
#pragma once

#include <string>

#include "support/mysql_env.h"

namespace testsupport {

class PrivateMariaDb {
 public:
  explicit PrivateMariaDb(std::string ctl);
  ~PrivateMariaDb();
  PrivateMariaDb(const PrivateMariaDb&) = delete;
  PrivateMariaDb& operator=(const PrivateMariaDb&) = delete;

  // Starts the server (again) and waits until it answers a query.
  bool Start();
  bool Stop();
  const MysqlEnv& Env() const { return env_; }

 private:
  bool Ctl(const std::string& args);
  std::string ctl_;
  std::string dir_;
  MysqlEnv env_;
};

}  // namespace testsupport
