// Shared pieces of the storage tests against the private MariaDB of scripts/test: the
// server's address, a database of its own per test (random name, dropped at the end), a
// plain client connection for checking what the server holds, and data sources on it.
#pragma once

#include <gtest/gtest.h>
#include <mysql.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "storage/mysql/datasource.h"
#include "storage/mysql/group.h"

namespace storage_test {

struct Server {
  std::string host, port, user, password;

  static std::optional<Server> FromEnv() {
    const char* host = std::getenv("ORVANE_TEST_MYSQL_HOST");
    const char* port = std::getenv("ORVANE_TEST_MYSQL_PORT");
    const char* user = std::getenv("ORVANE_TEST_MYSQL_USER");
    const char* password = std::getenv("ORVANE_TEST_MYSQL_PASSWORD");
    if (!host || !port || !user || !password) return std::nullopt;
    return Server{host, port, user, password};
  }
  std::string Conn(const std::string& db, const std::string& params = "charset=utf8mb4") const {
    std::string conn = fmt::format("{}:{}@tcp({}:{})/{}", user, password, host, port, db);
    if (!params.empty()) conn += "?" + params;
    return conn;
  }
};

inline std::string RandomSuffix() {
  std::random_device rd;
  return fmt::format("{:08x}{:04x}", rd(), rd() & 0xffff);
}

using Rows = std::vector<std::vector<std::optional<std::string>>>;

// A plain client connection (no database selected) for setting up and checking.
class Admin {
 public:
  explicit Admin(const Server& s) : mysql_(mysql_init(nullptr)) {
    unsigned protocol = MYSQL_PROTOCOL_TCP;
    mysql_options(mysql_, MYSQL_OPT_PROTOCOL, &protocol);
    mysql_options(mysql_, MYSQL_SET_CHARSET_NAME, "utf8mb4");
    ok_ = mysql_real_connect(mysql_, s.host.c_str(), s.user.c_str(), s.password.c_str(), nullptr,
                             std::stoi(s.port), nullptr, CLIENT_MULTI_STATEMENTS) != nullptr;
  }
  ~Admin() { mysql_close(mysql_); }
  bool ok() const { return ok_; }
  std::string error() { return mysql_error(mysql_); }

  // Runs sql; the rows of its last result (NULL as nullopt). Fails the test on an error.
  Rows Query(const std::string& sql) {
    Rows rows;
    if (mysql_query(mysql_, sql.c_str()) != 0) {
      ADD_FAILURE() << sql << ": " << mysql_error(mysql_);
      return rows;
    }
    do {
      MYSQL_RES* res = mysql_store_result(mysql_);
      if (res == nullptr) continue;
      rows.clear();
      unsigned n = mysql_num_fields(res);
      while (MYSQL_ROW row = mysql_fetch_row(res)) {
        unsigned long* len = mysql_fetch_lengths(res);
        std::vector<std::optional<std::string>> r;
        for (unsigned i = 0; i < n; ++i) {
          if (row[i] == nullptr) {
            r.emplace_back(std::nullopt);
          } else {
            r.emplace_back(std::string(row[i], len[i]));
          }
        }
        rows.push_back(std::move(r));
      }
      mysql_free_result(res);
    } while (mysql_next_result(mysql_) == 0);
    return rows;
  }
  std::string Scalar(const std::string& sql) {
    Rows rows = Query(sql);
    if (rows.empty() || rows[0].empty() || !rows[0][0]) return "<none>";
    return *rows[0][0];
  }

 private:
  MYSQL* mysql_;
  bool ok_ = false;
};

// A test with its own database (created by the data source's Open, dropped at the end).
class StorageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::optional<Server> server = Server::FromEnv();
    ASSERT_TRUE(server) << "run through scripts/test: ORVANE_TEST_MYSQL_* are not set";
    server_ = *server;
    db_ = "orvane_st_" + RandomSuffix();
    admin_ = std::make_unique<Admin>(server_);
    ASSERT_TRUE(admin_->ok()) << admin_->error();
  }
  void TearDown() override {
    sources_.clear();
    if (admin_ && admin_->ok()) admin_->Query("DROP DATABASE IF EXISTS `" + db_ + "`");
  }

  // A data source over conns (default: this test's database), not yet opened.
  mysqlds::DataSource& Make(std::vector<std::string> conns = {}, size_t pool_size = 8) {
    if (conns.empty()) conns.push_back(server_.Conn(db_));
    std::shared_ptr<mysqlds::Group> group;
    util::Error err = mysqlds::Group::Make(conns, pool_size, &group);
    if (err) {  // a data source without its group cannot be used at all
      ADD_FAILURE() << err.Text();
      std::abort();
    }
    mysqlds::Config config;
    config.DataSources = conns;
    sources_.push_back(std::make_unique<mysqlds::DataSource>(group, config));
    return *sources_.back();
  }
  // Made and opened with database creation and synchronisation.
  mysqlds::DataSource& Opened(std::vector<std::string> conns = {}, size_t pool_size = 8) {
    mysqlds::DataSource& ds = Make(std::move(conns), pool_size);
    util::Error err = ds.Open(database::OpenMode::kPrepare);
    EXPECT_FALSE(err) << err.Text();
    return ds;
  }
  std::string Table(const std::string& name) const { return "`" + db_ + "`.`" + name + "`"; }

  Server server_;
  std::string db_;
  std::unique_ptr<Admin> admin_;
  std::vector<std::unique_ptr<mysqlds::DataSource>> sources_;
};

}  // namespace storage_test
