// Several connection strings on the plain server: the start needs one server that answers
// and logs the others at error level; with none the process ends. And an insert that meets
// a stored record id logs its likely cause once, however many inserts meet one.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "storage_fixture.h"
#include "support/service_process.h"
#include "support/stdout_capture.h"

namespace storage_test {
namespace {

using ::testing::AllOf;
using ::testing::ExitedWithCode;
using ::testing::HasSubstr;
using ::testing::Not;

const std::string kDead = "orvane:x@tcp(127.0.0.1:1)/dead?charset=utf8mb4";  // nothing on port 1

class FailoverStartTest : public StorageTest {};

TEST_F(FailoverStartTest, TheStartTakesTheFirstServerThatAnswersAndLogsTheOthers) {
  testsupport::CaptureOutput();
  mysqlds::DataSource& ds = Make({kDead, server_.Conn(db_)});
  util::Error err = ds.Open(database::OpenMode::kPrepare);
  std::string out = testsupport::CapturedOutput();
  ASSERT_FALSE(err) << err.Text();
  EXPECT_THAT(out,
              AllOf(HasSubstr("\tERROR\t"), HasSubstr("Can't connect to server on '127.0.0.1'"),
                    HasSubstr("[mysql] 数据表 同步成功"), Not(HasSubstr("FATAL"))));
  EXPECT_EQ(ds.group().InUse(), 1u);
  EXPECT_FALSE(ds.AddBotType({"1", "x", true}));
  EXPECT_EQ(admin_->Scalar("SELECT name FROM " + Table("bot_type")), "x");
  ds.Close();
}

TEST_F(FailoverStartTest, WithNoServerAnsweringTheStartEnds) {
  const std::string dead2 = "orvane:x@tcp(127.0.0.1:2)/dead?charset=utf8mb4";
  EXPECT_EXIT(
      {
        dup2(STDERR_FILENO, STDOUT_FILENO);
        util::Error err = Make({kDead, dead2}).Open(database::OpenMode::kConnectOnly);
        logger::Flush();  // _Exit skips the exit handlers that write queued entries
        std::_Exit(err ? 2 : 0);
      },
      ExitedWithCode(1), AllOf(HasSubstr("\tFATAL\t"), HasSubstr("[mysql] 数据库连接失败")));
}

TEST_F(FailoverStartTest, AStoredRecordIdIsReportedOnceWithItsLikelyCause) {
  mysqlds::DataSource& ds = Opened();
  model::LocationRecord record;
  record.Id = "7";
  ASSERT_FALSE(ds.RecordLocation(record));
  testsupport::CaptureOutput();
  for (int i = 0; i < 3; ++i) {
    util::Error err = ds.RecordLocation(record);
    EXPECT_THAT(err.Text(), HasSubstr("Error 1062 (23000): Duplicate entry '7'"));
  }
  std::string out = testsupport::CapturedOutput();
  EXPECT_EQ(testsupport::CountOf(out, "\tERROR\t"), 1) << out;
  EXPECT_EQ(testsupport::CountOf(out, "很可能另一个实例使用了相同的机器 id"), 1) << out;
  EXPECT_THAT(out, HasSubstr("SonyFlake.MachineId"));
}

}  // namespace
}  // namespace storage_test
