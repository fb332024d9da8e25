// Broken connections heal: a statement whose connection died before it wrote anything is
// run again on a new connection, and after a server restart the pool replaces its dead
// connections. The restart uses a MariaDB of its own, so tests running in parallel against
// the shared server are not disturbed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <future>
#include <thread>

#include "storage_fixture.h"

namespace storage_test {
namespace {

using ::testing::AnyOf;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

std::string Output(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buf[256];
  while (fgets(buf, sizeof buf, p) != nullptr) out += buf;
  pclose(p);
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

model::LocationRecord Location(const char* id) {
  model::LocationRecord r;
  r.Id = id;
  return r;
}

class ReconnectTest : public StorageTest {};

TEST_F(ReconnectTest, AReadWhoseConnectionIsKilledMidwayIsRetriedOnce) {
  mysqlds::DataSource& ds = Opened();
  ASSERT_FALSE(ds.AddBotType({"1", "n", true}));
  // Lock the table from outside, so the list waits inside its SELECT (a read), then kill
  // the waiting connection.
  Admin locker(server_);
  ASSERT_TRUE(locker.ok()) << locker.error();
  locker.Query("LOCK TABLES " + Table("bot_type") + " WRITE");
  std::vector<model::BotType> list;
  auto read = std::async(std::launch::async, [&] { return ds.GetAllBotTypes(&list); });
  std::string victim;
  while ((victim = admin_->Scalar(fmt::format(
              "SELECT ID FROM information_schema.PROCESSLIST WHERE INFO LIKE 'SELECT%bot_type%' "
              "AND DB = '{}' AND ID <> CONNECTION_ID()",
              db_))) == "<none>") {
    std::this_thread::yield();
  }
  admin_->Query("KILL CONNECTION " + victim);
  locker.Query("UNLOCK TABLES");
  util::Error err = read.get();
  EXPECT_FALSE(err) << err.Text();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].Name, "n");
}

class RestartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/orvane-restart-db.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    port_ = Output(std::string(ORVANE_SOURCE_DIR) + "/scripts/free-port");
    ASSERT_FALSE(port_.empty());
    ASSERT_TRUE(Control("start " + dir_ + " " + port_));
    std::ifstream pw(dir_ + "/password");
    std::getline(pw, password_);
  }
  void TearDown() override {
    Control("stop " + dir_);
    Output("rm -rf '" + dir_ + "'");
  }
  bool Control(const std::string& args) {
    return std::system(
               (std::string(ORVANE_SOURCE_DIR) + "/scripts/mariadb " + args + " >/dev/null 2>&1")
                   .c_str()) == 0;
  }
  std::string dir_, port_, password_;
};

TEST_F(RestartTest, RequestsFailWithTheClientsTextWhileDownAndSucceedAfterTheRestart) {
  std::string conn =
      fmt::format("orvane:{}@tcp(127.0.0.1:{})/restart_db?charset=utf8mb4", password_, port_);
  std::shared_ptr<mysqlds::Group> group;
  ASSERT_FALSE(mysqlds::Group::Make({conn}, 4, &group));
  mysqlds::DataSource ds(group, mysqlds::Config{{conn}, true});
  ASSERT_FALSE(ds.Open(database::OpenMode::kPrepare));
  ASSERT_FALSE(ds.AddBotType({"1", "before", true}));
  {  // four pooled connections that the restart will kill
    std::vector<mysqlds::Lease> leases(4);
    for (auto& lease : leases) ASSERT_FALSE(group->Primary().Acquire(&lease));
  }

  ASSERT_TRUE(Control("stop " + dir_));
  std::vector<model::BotType> list;
  for (int i = 0; i < 3; ++i) {
    util::Error read = ds.GetAllBotTypes(&list);
    util::Error write = ds.RecordLocation(Location("down"));
    for (const util::Error& err : {read, write}) {
      EXPECT_THAT(err.Text(), StartsWith("Can't connect to server on '127.0.0.1'"));
      EXPECT_THAT(err.Text(), Not(HasSubstr(password_)));
    }
    EXPECT_TRUE(list.empty());
  }

  ASSERT_TRUE(Control("start " + dir_ + " " + port_));
  util::Error err = ds.GetAllBotTypes(&list);
  EXPECT_FALSE(err) << err.Text();
  EXPECT_EQ(list.size(), 1u);
  err = ds.RecordLocation(Location("up"));
  EXPECT_FALSE(err) << err.Text();
  err = ds.AddBotType({"2", "after", true});
  EXPECT_FALSE(err) << err.Text();
  EXPECT_LE(group->Primary().OpenCount(), 4u);

  // A restart while connections sit idle in the pool again: the next statements heal too.
  ASSERT_TRUE(Control("stop " + dir_));
  ASSERT_TRUE(Control("start " + dir_ + " " + port_));
  std::vector<model::LocationRecord> rows;
  err = ds.GetLocationRecord({}, &rows);
  EXPECT_FALSE(err) << err.Text();
  EXPECT_EQ(rows.size(), 1u);
  EXPECT_FALSE(ds.DeleteBotTypeById("1"));
  ds.Close();
}

}  // namespace
}  // namespace storage_test
