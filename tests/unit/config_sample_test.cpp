// The sample configuration file: its exact text, its decoding, and GenerateConfig's rules
// for when it writes.
#include <filesystem>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "config_test_files.h"
#include "startup/path.h"
#include "startup/reader.h"

namespace config {
namespace {

using config_test::ReadFile;
using config_test::TempDir;
using config_test::WriteFile;

// Holds the expected sample text byte for byte, so any change to the sample, even to a comment or
// its indentation, must be repeated here. The text is compared with SampleText, decoded into a
// Conf, and compared again with the file that GenerateConfig writes. The ConfigGenerate fixture
// moves the process into a temporary directory for the writing tests, since the file goes to the
// working directory. Working directory and umask belong to the whole process, so each test has to
// put them back.
const char kSample[] =
    "# 服务器配置\n"
    "[Server]\n"
    "  # 监听 地址:端口\n"
    "  Addr = ':6573'\n"
    "  # 是否开启多进程\n"
    "  PreFork = true\n"
    "  # 路由 大小写严格\n"
    "  CaseSensitive = true\n"
    "  # 严格路由模式\n"
    "  StrictRouting = false\n"
    "  # 服务器名称\n"
    "  ServerHeader = 'KelmServer'\n"
    "  # 启用路由信息 /routes\n"
    "  EnableRoutesMsg = false\n"
    "  # 是否启用 swag 访问路径: /swagger\n"
    "  EnableSwag = false\n"
    "\n"
    "# 数据源配置\n"
    "[[DataSources]]\n"
    "# 数据源类型\n"
    "Type = 'mysql'\n"
    "# 是否启用\n"
    "Enable = false\n"
    "\n"
    "# 配置项\n"
    "[DataSources.Config]\n"
    "  # mysql 数据源列表, 连接串格式同 ORM 的 DSN\n"
    "  DataSources = "
    "['root:58605860@tcp(127.0.0.1:3306)/db?charset=utf8mb4&parseTime=true&loc=Asia%2FShanghai']\n"
    "  # 自动同步数据库/表结构\n"
    "  AutoSync = true\n"
    "\n"
    "# nanoId 配置\n"
    "[NanoIdConfig]\n"
    "  # 字符序列\n"
    "  Sequence = '0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ'\n"
    "  # 生成 id 长度\n"
    "  Length = 36\n"
    "\n"
    "# jwt 配置\n"
    "[JwtConfig]\n"
    "  # 密钥\n"
    "  Secret = '7395028461'\n"
    "  # 超时时间(秒)\n"
    "  Expire = 7200\n"
    "\n"
    "# sonyFlake 配置\n"
    "[SonyFlake]\n"
    "  # sonyFlake 起始生成时间 (格式: 2023-01-01)\n"
    "  StartTime = '2023-01-01'\n";

TEST(ConfigSample, TextIsExact) { EXPECT_EQ(SampleText(), kSample); }

TEST(ConfigSample, DecodesToTheSampleConf) {
  toml::table tree;
  ASSERT_FALSE(ParseText(SampleText(), &tree));
  Conf conf;
  ASSERT_FALSE(DecodeTree(tree, &conf));
  // Checked together before the reads below, which go straight through these optional members.
  ASSERT_TRUE(conf.Server && conf.DataSources && conf.NanoIdConfig && conf.JwtConfig &&
              conf.SonyFlake);
  EXPECT_EQ(conf.Server->Addr, ":6573");
  EXPECT_TRUE(conf.Server->PreFork);
  EXPECT_EQ(conf.Server->ServerHeader, "KelmServer");
  ASSERT_EQ(conf.DataSources->size(), 1u);
  const toml::table& entry = *conf.DataSources->get(0)->as_table();
  EXPECT_EQ(entry["type"].value<std::string>(), "mysql");
  EXPECT_EQ(entry["enable"].value<bool>(), false);
  EXPECT_EQ(entry["config"]["autosync"].value<bool>(), true);
  EXPECT_EQ(conf.NanoIdConfig->Length, 36);
  EXPECT_EQ(conf.JwtConfig->Expire, 7200);
  EXPECT_EQ(conf.SonyFlake->StartTime, "2023-01-01");
  // The sample leaves MachineId out, so it must stay unset and not turn into a number.
  EXPECT_FALSE(conf.SonyFlake->MachineId);
  // The optional sections stay out of the sample.
  EXPECT_FALSE(conf.Location || conf.Map);
}

// Runs the test body with a temporary working directory and umask 0, restoring both.
class ConfigGenerate : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must be read before chdir, or TearDown would have no way back.
    old_cwd_ = WorkingDirectory();
    // With no bits masked, a new file gets exactly the mode its creator asked for, which makes the
    // 0644 check independent of the user's settings. umask returns the previous mask.
    old_umask_ = umask(0);
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
  }
  void TearDown() override {
    umask(old_umask_);
    EXPECT_EQ(chdir(old_cwd_.c_str()), 0);
  }
  // Destroyed with the fixture, after TearDown has run, so the process has already left the
  // directory when it is removed.
  TempDir dir_;
  std::string old_cwd_;
  mode_t old_umask_ = 0;
};

TEST_F(ConfigGenerate, WritesTheSampleThatTheNextStartReads) {
  ASSERT_FALSE(GenerateConfig());
  const std::string file = dir_ / "config.toml";
  EXPECT_EQ(ReadFile(file), kSample);
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  // The mask drops the file type bits of st_mode and keeps the permission and special bits.
  EXPECT_EQ(st.st_mode & 07777, 0644u);

  Reader reader;
  // Relative entries are resolved against the working directory, now the temporary one, so the
  // written file is found before /config is tried.
  for (const std::string& d : kConfigPaths) reader.AddSearchDirectory(d);
  ASSERT_FALSE(reader.Read());
  EXPECT_EQ(reader.File(), file);
  Conf conf;
  ASSERT_FALSE(reader.Decode(&conf));
  ASSERT_TRUE(conf.Server);
  EXPECT_TRUE(conf.Server->PreFork);
  EXPECT_EQ(conf.Server->Addr, ":6573");
}

// A name that is already taken is no error: GenerateConfig reports success and leaves it alone.
// That holds for a directory too, although the search for a file passes directories over.
TEST_F(ConfigGenerate, WritesNothingOverAnExistingName) {
  WriteFile(dir_ / "config.toml", "mine");
  EXPECT_FALSE(GenerateConfig());
  EXPECT_EQ(ReadFile(dir_ / "config.toml"), "mine");

  // The file has to go first, as a directory cannot be created under a name in use.
  std::filesystem::remove(dir_ / "config.toml");
  std::filesystem::create_directory(dir_ / "config.toml");
  EXPECT_FALSE(GenerateConfig());
  EXPECT_TRUE(std::filesystem::is_empty(dir_ / "config.toml"));
}

}  // namespace
}  // namespace config
