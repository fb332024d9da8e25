#include "logging/logger.h"
#include "support/stdout_capture.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <utility>
#include <vector>

namespace {

TEST(Logger, LevelNamesIncludeUnknownLevels) {
  EXPECT_EQ(logger::LevelName(-1), "DEBUG");
  EXPECT_EQ(logger::LevelName(3), "DPANIC");
  EXPECT_EQ(logger::LevelName(5), "FATAL");
  EXPECT_EQ(logger::LevelName(9), "LEVEL(9)");
  EXPECT_EQ(logger::LevelName(-2), "LEVEL(-2)");
}

TEST(Logger, CallerIsLastDirectoryFileAndLine) {
  EXPECT_EQ(logger::CallerText("/work/main/src/storage/registry.cpp", 42),
            "storage/registry.cpp:42");
  EXPECT_EQ(logger::CallerText("main.cpp", 7), "main.cpp:7");
}

TEST(Logger, LineLayoutWithEmptyMessageEndsWithTab) {
  std::string line = logger::FormatLine(logger::Level::kInfo, "app/app.cpp:3", "");
  // "YYYY-MM-DD HH:MM:SS.mmm": digits everywhere but the separators.
  const std::string shape = "dddd-dd-dd dd:dd:dd.ddd";
  ASSERT_GT(line.size(), shape.size());
  for (size_t i = 0; i < shape.size(); ++i) {
    if (shape[i] == 'd') {
      EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(line[i]))) << line;
    } else {
      EXPECT_EQ(line[i], shape[i]) << line;
    }
  }
  EXPECT_EQ(line.substr(shape.size()), "\tINFO\tapp/app.cpp:3\t");
  // The message goes out byte for byte, line breaks included.
  line = logger::FormatLine(logger::Level::kError, "a/b.cpp:1", "x\n\"y\"");
  EXPECT_TRUE(line.ends_with("\tERROR\ta/b.cpp:1\tx\n\"y\"")) << line;
}

TEST(Logger, ThresholdFiltersAndOutOfRangeMeansInfo) {
  logger::SetLevel(logger::Level::kError);
  EXPECT_FALSE(logger::Enabled(logger::Level::kDebug));
  EXPECT_FALSE(logger::Enabled(logger::Level::kInfo));
  EXPECT_TRUE(logger::Enabled(logger::Level::kError));
  EXPECT_TRUE(logger::Enabled(logger::Level::kFatal));
  logger::SetLevel(17);
  EXPECT_FALSE(logger::Enabled(logger::Level::kDebug));
  EXPECT_TRUE(logger::Enabled(logger::Level::kInfo));
  logger::SetLevel(logger::Level::kDebug);
}

// A value whose formatting logs an entry of its own, while the outer entry is being built.
struct LogsWhileFormatted {};

}  // namespace

template <>
struct fmt::formatter<LogsWhileFormatted> : fmt::formatter<std::string_view> {
  auto format(LogsWhileFormatted, fmt::format_context& ctx) const {
    LOG_INFO("inner");
    return fmt::formatter<std::string_view>::format("value", ctx);
  }
};

namespace {

TEST(Logger, EntriesAreWholeLinesAlsoWhenNestedOrLong) {
  std::string long_text(100000, 'x');
  testsupport::CaptureOutput();
  LOG_INFOF("outer {} {}", LogsWhileFormatted{}, 7);
  LOG_ERROR(long_text);
  LOG_DEBUGF("after {}", "long");
  std::string out = testsupport::CapturedOutput();
  std::vector<std::string> lines;
  for (size_t start = 0; start < out.size();) {
    size_t end = out.find('\n', start);
    ASSERT_NE(end, std::string::npos) << "the output ends without a line end";
    lines.push_back(out.substr(start, end - start));
    start = end + 1;
  }
  ASSERT_EQ(lines.size(), 4u) << out.substr(0, 400);
  // The inner entry goes out first, each line with its own head.
  const std::pair<std::string, std::string> expected[] = {
      {"\tINFO\tunit/logger_test.cpp:", "\tinner"},
      {"\tINFO\tunit/logger_test.cpp:", "\touter value 7"},
      {"\tERROR\tunit/logger_test.cpp:", "\t" + long_text},
      {"\tDEBUG\tunit/logger_test.cpp:", "\tafter long"},
  };
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].find(expected[i].first), 23u) << lines[i].substr(0, 200);
    EXPECT_TRUE(lines[i].ends_with(expected[i].second)) << lines[i].substr(0, 200);
  }
}

TEST(LoggerDeathTest, FatalWritesTheLineAndExitsWithOne) {
  // An entry first, so that the child is forked from a process whose writer thread runs:
  // the child has none and must write (and exit) by itself.
  LOG_INFO("before the fork");
  EXPECT_EXIT({ LOG_FATALF("配置解析失败 {}", "boom"); }, testing::ExitedWithCode(1), "");
}

}  // namespace
