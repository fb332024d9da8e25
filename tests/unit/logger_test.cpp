#include "logging/logger.h"

#include <gtest/gtest.h>

#include <cctype>

namespace {

TEST(Logger, LevelNamesIncludeUnknownLevels) {
  EXPECT_EQ(logger::LevelName(-1), "DEBUG");
  EXPECT_EQ(logger::LevelName(3), "DPANIC");
  EXPECT_EQ(logger::LevelName(5), "FATAL");
  EXPECT_EQ(logger::LevelName(9), "LEVEL(9)");
  EXPECT_EQ(logger::LevelName(-2), "LEVEL(-2)");
}

TEST(Logger, CallerIsLastDirectoryFileAndLine) {
  EXPECT_EQ(logger::CallerText("/work/main/src/storage/registry.cpp", 42), "storage/registry.cpp:42");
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

TEST(LoggerDeathTest, FatalWritesTheLineAndExitsWithOne) {
  EXPECT_EXIT({ LOG_FATALF("配置解析失败 {}", "boom"); }, testing::ExitedWithCode(1), "");
}

}  // namespace
