// Building and opening the MySQL data source through the registry: database creation, the
// pings, the prefork worker's connect-only open, and every failure as a fatal line (death
// tests; the line goes to standard output, which the child sends to standard error). The
// death tests fork without re-running the test, so the child sees the parent's database name.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <toml++/toml.h>

#include "storage/database.h"
#include "storage/mysql/register.h"
#include "storage_fixture.h"
#include "support/stdout_capture.h"

namespace storage_test {
namespace {

using ::testing::AllOf;
using ::testing::ExitedWithCode;
using ::testing::HasSubstr;
using ::testing::Not;

// The data-source entries of a configuration with one mysql entry per list of strings.
toml::array Entries(const std::vector<std::vector<std::string>>& lists, bool enable = true) {
  toml::array entries;
  for (const auto& list : lists) {
    toml::array conns;
    for (const auto& c : list) conns.push_back(c);
    entries.push_back(toml::table{
        {"type", "mysql"}, {"enable", enable}, {"config", toml::table{{"datasources", conns}}}});
  }
  return entries;
}

// Registers the kind, creates and opens the data sources; ends the process with 0 when
// nothing was fatal. Runs in the death test's child, its standard output joined to stderr.
[[noreturn]] void OpenInChild(const toml::array& entries,
                              database::OpenMode mode = database::OpenMode::kPrepare) {
  dup2(STDERR_FILENO, STDOUT_FILENO);
  mysqlds::RegisterKind();
  database::Init(entries);
  util::Error err = database::Open(mode);
  logger::Flush();  // _Exit skips the exit handlers that write queued entries
  std::_Exit(err ? 2 : 0);
}

class OpenTest : public StorageTest {
 protected:
  std::string SchemaCount(const std::string& db) {
    return admin_->Scalar(fmt::format(
        "SELECT COUNT(*) FROM information_schema.SCHEMATA WHERE SCHEMA_NAME = '{}'", db));
  }
  std::string TableCount(const std::string& db) {
    return admin_->Scalar(fmt::format(
        "SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA = '{}'", db));
  }
};

TEST_F(OpenTest, FailuresToBuildOrOpenEndTheProcessWithTheirText) {
  const std::string secret = "s3cr3t-Pw";
  std::string dead_port = std::to_string(1);  // nothing listens on port 1 of loopback
  struct Case {
    std::string conn;
    std::string want;
  };
  const std::vector<Case> cases = {
      {fmt::format("orvane:{}@tcp(127.0.0.1:3306)", secret),
       "invalid DSN: missing the slash separating the database name"},
      {fmt::format("orvane:{}@tcp(127.0.0.1:{})/x", secret, dead_port),
       "Can't connect to server on '127.0.0.1'"},
      {fmt::format("{}:{}@tcp({}:{})/x", server_.user, secret, server_.host, server_.port),
       fmt::format("Error 1045 (28000): Access denied for user '{}'", server_.user)},
      {server_.Conn(""), "Error 1102 (42000): Incorrect database name ''"},
      // A password with "/" is cut there for the bootstrap connection, which is refused.
      {fmt::format("orvane:pa/{}@tcp({}:{})/x", secret, server_.host, server_.port),
       "invalid DSN: unknown network"},
      {fmt::format("orvane:{}@tcp(127.0.0.1:3306/x", secret),
       "invalid DSN: network address not terminated (missing closing brace)"},
  };
  for (const Case& c : cases) {
    EXPECT_EXIT(OpenInChild(Entries({{c.conn}})), ExitedWithCode(1),
                AllOf(HasSubstr("\tFATAL\t"), HasSubstr(c.want), Not(HasSubstr(secret))))
        << c.want;
  }
}

TEST_F(OpenTest, AnEnabledEntryWithoutConnectionStringsEndsTheProcess) {
  EXPECT_EXIT(OpenInChild(Entries({{}})), ExitedWithCode(1),
              HasSubstr("[mysql] 数据源配置 DataSources 为空"));
}

TEST_F(OpenTest, ASecondEntryClosesTheFirstsGroupSoTheFirstPingFails) {
  EXPECT_EXIT(OpenInChild(Entries({{server_.Conn(db_)}, {server_.Conn(db_ + "_b")}})),
              ExitedWithCode(1),
              AllOf(HasSubstr("PING DATABASE mysql"),
                    HasSubstr("[mysql] 数据库连接失败, sql: database is closed")));
  admin_->Query("DROP DATABASE IF EXISTS `" + db_ + "_b`");
}

TEST_F(OpenTest, ANameThatNeedsQuotingIsCreatedAndSynchronised) {
  db_ = "orvane-st-" + RandomSuffix();  // dropped by the fixture
  EXPECT_EXIT(OpenInChild(Entries({{server_.Conn(db_)}})), ExitedWithCode(0),
              AllOf(HasSubstr("[mysql] 数据源初始化"), HasSubstr("[mysql] 连接数据库"),
                    HasSubstr("PING DATABASE mysql"), HasSubstr("[mysql] 数据库 连接成功"),
                    HasSubstr("[mysql] 数据表 同步成功")));
  EXPECT_EQ(TableCount(db_), "7");  // the records' five and the two helper tables
}

TEST_F(OpenTest, APreforkWorkerOnlyConnects) {
  // The database must exist already: a worker neither creates it nor its tables.
  EXPECT_EXIT(OpenInChild(Entries({{server_.Conn(db_)}}), database::OpenMode::kConnectOnly),
              ExitedWithCode(1),
              HasSubstr(fmt::format("[mysql] 数据库连接失败, Error 1049 (42000): Unknown "
                                    "database '{}'",
                                    db_)));
  EXPECT_EQ(SchemaCount(db_), "0");
  admin_->Query("CREATE DATABASE `" + db_ + "`");
  EXPECT_EXIT(OpenInChild(Entries({{server_.Conn(db_)}}), database::OpenMode::kConnectOnly),
              ExitedWithCode(0),
              AllOf(HasSubstr("PING DATABASE mysql"), Not(HasSubstr("数据表 同步成功"))));
  EXPECT_EQ(TableCount(db_), "0");
}

TEST_F(OpenTest, EveryConnectionStringIsPreparedAndPingedAndQueriesUseTheFirst) {
  const std::string replica = db_ + "_replica";
  testsupport::CaptureOutput();
  mysqlds::RegisterKind();
  database::Init(Entries({{server_.Conn(db_), server_.Conn(replica)}}));
  util::Error err = database::Open();
  std::string out = testsupport::CapturedOutput();
  ASSERT_FALSE(err) << err.Text();
  size_t first = out.find("PING DATABASE mysql");
  ASSERT_NE(first, std::string::npos);
  EXPECT_NE(out.find("PING DATABASE mysql", first + 1), std::string::npos) << out;
  EXPECT_EQ(SchemaCount(replica), "1");
  EXPECT_EQ(TableCount(replica), "0");  // replicas are only created and tested
  EXPECT_EQ(TableCount(db_), "7");      // the records' five and the two helper tables

  err = database::Exec([](database::DataBase& db) { return db.AddBotType({"1", "x", true}); });
  EXPECT_FALSE(err) << err.Text();
  EXPECT_EQ(admin_->Scalar("SELECT name FROM " + Table("bot_type")), "x");
  database::Close();
  err = database::Exec([](database::DataBase& db) { return db.AddBotType({"2", "y", true}); });
  EXPECT_EQ(err.Text(), "sql: database is closed");
  admin_->Query("DROP DATABASE IF EXISTS `" + replica + "`");
}

}  // namespace
}  // namespace storage_test
