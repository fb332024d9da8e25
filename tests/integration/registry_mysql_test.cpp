// The registry with the real mysql kind: its registration line, type names compared
// exactly, and disabled entries.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include <toml++/toml.h>

#include "storage/database.h"
#include "storage/mysql/register.h"
#include "support/stdout_capture.h"

namespace {

using ::testing::AllOf;
using ::testing::ExitedWithCode;
using ::testing::HasSubstr;
using ::testing::Not;

// Runs as the body of a death test, in a child process. EXPECT_EXIT matches only stderr, so stdout
// is pointed there before anything is logged. Exit code 0 means that Init returned; a fatal entry
// ends the child earlier with 1.
[[noreturn]] void InitInChild(const toml::array& entries) {
  dup2(STDERR_FILENO, STDOUT_FILENO);
  mysqlds::RegisterKind();
  database::Init(entries);
  logger::Flush();  // _Exit skips the exit handlers that write queued entries
  std::_Exit(0);
}

TEST(RegistryMysql, TheRegistrationLineIsWrittenOnlyOutsidePreforkWorkers) {
  EXPECT_EXIT(InitInChild({}), ExitedWithCode(0),
              AllOf(HasSubstr("添加 mysql 数据源支持"), HasSubstr("[数据源] 初始化")));
  // The variable is set inside the tested statement, hence only in the child, and later tests do
  // not see it.
  EXPECT_EXIT(
      {
        setenv("PREFORK_CHILD", "1", 1);
        InitInChild({});
      },
      ExitedWithCode(0),
      AllOf(Not(HasSubstr("添加 mysql 数据源支持")), HasSubstr("[数据源] 初始化")));
}

TEST(RegistryMysql, TypeNamesAreComparedExactlyAndBeforeEnable) {
  struct Case {
    toml::table entry;
    std::string want;
  };
  // The first entry is disabled and still fatal, so the type is checked before enable. A missing
  // type and one that is no string both read as an empty name; the line break behind it pins that
  // nothing follows.
  const std::vector<Case> cases = {
      {toml::table{{"type", "MySQL"}, {"enable", false}}, "不支持的数据源类型 MySQL"},
      {toml::table{{"enable", true}}, "不支持的数据源类型 \n"},
      {toml::table{{"type", 3}, {"enable", true}}, "不支持的数据源类型 \n"},
  };
  for (const Case& c : cases) {
    EXPECT_EXIT(InitInChild(toml::array{c.entry}), ExitedWithCode(1),
                AllOf(HasSubstr("\tFATAL\t"), HasSubstr(c.want)))
        << c.want;
  }
}

TEST(RegistryMysql, ADisabledEntryCreatesNothingSoExecHasNoDataSource) {
  // This runs in the test process itself, so the registered kind stays there afterwards.
  mysqlds::RegisterKind();
  // Enable as a text is no boolean: the entry counts as disabled.
  database::Init(
      toml::array{toml::table{{"type", "mysql"}, {"enable", false}},
                  toml::table{{"Type", "mysql"}, {"Enable", "true"}, {"config", toml::table{}}}});
  // The capitalised Type must have been recognised, since an entry without a type would have ended
  // the process.
  EXPECT_FALSE(database::Open());
  bool called = false;
  // Capturing starts after Init, so the output checked below comes from Exec alone.
  testsupport::CaptureOutput();
  util::Error err = database::Exec([&](database::DataBase&) {
    called = true;
    return util::Error();
  });
  std::string out = testsupport::CapturedOutput();
  EXPECT_FALSE(called);
  // The same text is both returned to the caller and logged.
  EXPECT_EQ(err.Text(), "[database] 没有可用的数据源");
  EXPECT_THAT(out, AllOf(HasSubstr("\tERROR\t"), HasSubstr("[database] 没有可用的数据源")));
}

}  // namespace
