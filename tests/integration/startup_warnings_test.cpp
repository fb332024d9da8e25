// The warnings of a start and of a reload on the real binary: settings that apply as written
// but most likely not as meant are named at warn level, and what the service does stays as
// it was.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>

#include "startup/reader.h"
#include "support/http_client.h"
#include "support/service_process.h"

namespace {

using testsupport::CountOf;
using testsupport::Fetch;
using testsupport::ServiceProcess;

constexpr const char* kNoDataSource = "[数据源] 没有启用的数据源, 每个数据请求都将失败";

// The warn-level line that holds text, or empty.
std::string WarnLine(const std::string& out, std::string_view text) {
  size_t at = out.find(text);
  if (at == std::string::npos) return "";
  size_t begin = out.rfind('\n', at) + 1;
  std::string line = out.substr(begin, out.find('\n', at) - begin);
  return line.find("\tWARN\t") == std::string::npos ? "" : line;
}

TEST(StartupWarnings, NameWhatIsLikelyWrongAtStartAndReloadAndChangeNothing) {
  int port = testsupport::FreePort();
  ServiceProcess svc(
      fmt::format("[Server]\nAddr = '127.0.0.1:{}'\nServerHeader = 'A'\n"
                  "ServerHeder = 'B'\n[SonyFlake]\nStartTime = '01.01.2023'\n"
                  "MachineId = 1\n",
                  port));
  ASSERT_TRUE(svc.WaitForOutput("[服务启动完成]")) << svc.Stdout();
  std::string out = svc.Stdout();
  for (const char* text :
       {"[配置] 未知的配置项 Server.ServerHeder, 已忽略; 是否应为 ServerHeader?", kNoDataSource,
        "[sonyFlake] 无法读取 SonyFlake.StartTime '01.01.2023' (格式: "
        "2023-01-01), 改用 2014-09-01"}) {
    EXPECT_NE(WarnLine(out, text), "") << text << "\n" << out;
    EXPECT_LT(out.find(text), out.find("[服务启动完成]")) << "before the service serves";
  }
  // The settings apply as they did: the typo's value is not taken, the start time falls back.
  auto r = Fetch(port, "GET", "/x");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Header("Server"), "A");
  r = Fetch(port, "POST", "/record/location/post", {"Content-Type: application/json"},
            R"({"locationTime":"2023-01-05 09:03:07"})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, R"({"code":500,"data":null,"msg":"[database] 没有可用的数据源"})");

  size_t before_reload = svc.Stdout().size();
  svc.WriteConfig(fmt::format(
      "[Server]\nAddr = '127.0.0.1:{}'\nServerHeader = 'C'\n[Map]\nEnabel = true\n", port));
  ASSERT_TRUE(svc.WaitForOutput("[√] [配置已重新加载]")) << svc.Stdout();
  out = svc.Stdout().substr(before_reload);
  EXPECT_NE(WarnLine(out, "[配置] 未知的配置项 Map.Enabel, 已忽略; 是否应为 Enable?"), "") << out;
  EXPECT_NE(WarnLine(out, kNoDataSource), "") << out;
  EXPECT_EQ(out.find("Server.ServerHeder"), std::string::npos) << "the old file's keys are gone";
  r = Fetch(port, "GET", "/map/");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 404) << "the map stays off";
  EXPECT_EQ(r->Header("Server"), "C");
}

// The sample as written enables no data source; here with a start time in the future, in
// prefork mode: the master warns once, its workers do not repeat it.
TEST(StartupWarnings, TheSampleWithAFutureStartTimeIsWarnedAboutOnce) {
  int port = testsupport::FreePort();
  std::string sample = config::SampleText();
  auto replace = [&](std::string_view from, const std::string& to) {
    size_t at = sample.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    sample.replace(at, from.size(), to);
  };
  replace("Addr = ':6573'", fmt::format("Addr = '127.0.0.1:{}'", port));
  replace("StartTime = '2023-01-01'", "StartTime = '2099-01-01'\n  MachineId = 1");
  ServiceProcess svc(sample, 2);
  ASSERT_TRUE(svc.WaitForOutput("Child PIDs ... ")) << svc.Stdout();
  std::string out = svc.Stdout();
  EXPECT_EQ(CountOf(out, "[配置] 未知的配置项"), 0) << out;
  EXPECT_NE(WarnLine(out, kNoDataSource), "") << out;
  EXPECT_EQ(CountOf(out, kNoDataSource), 1) << out;
  const char* future = "[sonyFlake] SonyFlake.StartTime 2099-01-01 晚于当前时间, 无法生成记录 id";
  EXPECT_NE(WarnLine(out, future), "") << out;
  EXPECT_EQ(CountOf(out, future), 1) << out;
}

}  // namespace
