/*
 * Reads the test server's address from environment variables, runs statements on that server and
 * builds the texts that point a service at it. Each query opens a connection of its own and closes
 * it before returning, so no session state carries over from one call to the next. Connection and
 * statement errors are not reported: they come out as an empty text or as no rows. The
 * configuration embeds the connection string built here, so a test and its service reach the same
 * database.
 */
#include "support/mysql_env.h"

#include <fmt/format.h>
#include <mysql.h>

#include <cstdlib>
#include <random>

namespace testsupport {
namespace {

// An unset variable reads as the empty text, since a std::string must not be built from the null
// that getenv returns.
std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

}  // namespace

MysqlEnv GetMysqlEnv() {
  MysqlEnv env;
  env.host = Env("ORVANE_TEST_MYSQL_HOST");
  std::string port = Env("ORVANE_TEST_MYSQL_PORT");
  // An unset port becomes 0, which Available() takes as no server given.
  env.port = port.empty() ? 0 : std::atoi(port.c_str());
  env.user = Env("ORVANE_TEST_MYSQL_USER");
  env.password = Env("ORVANE_TEST_MYSQL_PASSWORD");
  return env;
}

std::string UniqueDatabaseName(const std::string& prefix) {
  std::random_device rd;
  // The suffix is padded to eight hex digits: prefix "t" and the random value 255 give
  // "t_000000ff".
  return fmt::format("{}_{:08x}", prefix, rd());
}

std::string QueryScalar(const MysqlEnv& env, const std::string& db, const std::string& sql) {
  MYSQL* conn = mysql_init(nullptr);
  std::string result;
  // An empty db selects no default database, which lets DropDatabase work without one.
  if (mysql_real_connect(conn, env.host.c_str(), env.user.c_str(), env.password.c_str(),
                         db.empty() ? nullptr : db.c_str(), env.port, nullptr, 0) != nullptr &&
      mysql_query(conn, sql.c_str()) == 0) {
    // A statement without a result set gives null here, and result stays empty.
    if (MYSQL_RES* res = mysql_store_result(conn)) {
      if (MYSQL_ROW row = mysql_fetch_row(res); row != nullptr && row[0] != nullptr)
        result = row[0];
      mysql_free_result(res);
    }
  }
  mysql_close(conn);
  return result;
}

std::vector<std::vector<std::string>> QueryRows(const MysqlEnv& env, const std::string& db,
                                                const std::string& sql) {
  std::vector<std::vector<std::string>> rows;
  MYSQL* conn = mysql_init(nullptr);
  // The character set is fixed before the query, so text comes back as utf8mb4 whatever the
  // client's default.
  if (mysql_real_connect(conn, env.host.c_str(), env.user.c_str(), env.password.c_str(),
                         db.empty() ? nullptr : db.c_str(), env.port, nullptr, 0) != nullptr &&
      mysql_set_character_set(conn, "utf8mb4") == 0 &&
      mysql_real_query(conn, sql.data(), sql.size()) == 0) {
    if (MYSQL_RES* res = mysql_store_result(conn)) {
      unsigned columns = mysql_num_fields(res);
      while (MYSQL_ROW row = mysql_fetch_row(res)) {
        // The lengths belong to the current row, so they are fetched for each one; they keep a
        // value with zero bytes whole.
        unsigned long* lengths = mysql_fetch_lengths(res);
        std::vector<std::string>& out = rows.emplace_back();
        for (unsigned i = 0; i < columns; ++i) {
          out.emplace_back(row[i] != nullptr ? std::string(row[i], lengths[i]) : std::string());
        }
      }
      mysql_free_result(res);
    }
  }
  mysql_close(conn);
  return rows;
}

void DropDatabase(const MysqlEnv& env, const std::string& db) {
  QueryScalar(env, "", fmt::format("DROP DATABASE IF EXISTS `{}`", db));
}

std::string Dsn(const MysqlEnv& env, const std::string& db) {
  return fmt::format("{}:{}@tcp({}:{})/{}?charset=utf8mb4&parseTime=true&loc=Asia%2FShanghai",
                     env.user, env.password, env.host, env.port, db);
}

std::string ServiceConfig(int port, const std::string& db, bool prefork,
                          const std::string& server_extra) {
  return ServiceConfigOn(GetMysqlEnv(), port, db, prefork, server_extra);
}

std::string ServiceConfigOn(const MysqlEnv& env, int port, const std::string& db, bool prefork,
                            const std::string& server_extra) {
  // server_extra stands before the next table header, because a TOML key belongs to the last
  // header above it.
  std::string text = fmt::format(
      "[Server]\nAddr = '127.0.0.1:{}'\nPreFork = {}\nCaseSensitive = true\n"
      "ServerHeader = 'KelmServer'\n{}\n"
      "[SonyFlake]\nStartTime = '2023-01-01'\nMachineId = 5\n",
      port, prefork ? "true" : "false", server_extra);
  if (!db.empty()) {
    text += fmt::format(
        "[[DataSources]]\nType = 'mysql'\nEnable = true\n[DataSources.Config]\n"
        "DataSources = ['{}']\nAutoSync = true\n",
        Dsn(env, db));
  }
  return text;
}

}  // namespace testsupport
