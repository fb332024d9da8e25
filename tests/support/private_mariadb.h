// Test support: a MariaDB server of a test's own in a temporary directory, started and
// stopped with scripts/mariadb (ORVANE_TEST_MYSQL_CTL), so that stopping it leaves the
// server shared by the other tests up.
#pragma once

#include <string>

#include "support/mysql_env.h"

namespace testsupport {

class PrivateMariaDb {
 public:
  // server_options: extra options of the server (and of its initialisation), one text.
  explicit PrivateMariaDb(std::string ctl, std::string server_options = "");
  ~PrivateMariaDb();
  PrivateMariaDb(const PrivateMariaDb&) = delete;
  PrivateMariaDb& operator=(const PrivateMariaDb&) = delete;

  // Starts the server (again) and waits until it answers a query.
  bool Start();
  bool Stop();
  const MysqlEnv& Env() const { return env_; }
  // The server's directory; its data directory is Dir() + "/data".
  const std::string& Dir() const { return dir_; }

 private:
  bool Ctl(const std::string& args);
  std::string ctl_;
  std::string server_options_;
  std::string dir_;
  MysqlEnv env_;
};

}  // namespace testsupport
