// Test support: the private MariaDB that scripts/test starts (ORVANE_TEST_MYSQL_* variables),
// connection strings for it with a per-test database name, and a config.toml that enables
// the mysql data source.
#pragma once

#include <string>
#include <vector>

namespace testsupport {

struct MysqlEnv {
  std::string host;
  int port = 0;
  std::string user;
  std::string password;
  // Whether scripts/test provided a server.
  bool Available() const { return port != 0; }
};

MysqlEnv GetMysqlEnv();

// A database name that no other test uses: prefix plus a random suffix.
std::string UniqueDatabaseName(const std::string& prefix);

// Drops the database (a test's clean-up); failures are ignored.
void DropDatabase(const MysqlEnv& env, const std::string& db);
// Runs one statement and returns the first column of the first row ("" when none).
std::string QueryScalar(const MysqlEnv& env, const std::string& db, const std::string& sql);

// Runs one query and returns every row, each column as text (NULL as the empty text); no
// rows when the query fails.
std::vector<std::vector<std::string>> QueryRows(const MysqlEnv& env, const std::string& db,
                                                const std::string& sql);

// A connection string in the service's form for database db.
std::string Dsn(const MysqlEnv& env, const std::string& db);

// A configuration with the server on 127.0.0.1:port, the mysql data source on db (when db is
// not empty), a fixed machine id, and any extra lines appended to [Server].
std::string ServiceConfig(int port, const std::string& db, bool prefork = false,
                          const std::string& server_extra = "");
// The same for the server env (one that a test started itself).
std::string ServiceConfigOn(const MysqlEnv& env, int port, const std::string& db, bool prefork,
                            const std::string& server_extra = "");

}  // namespace testsupport
