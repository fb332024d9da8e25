// What a reload shows and keeps, single-process and prefork: the log reads the change with
// the file's path, then 关闭服务, then the new application's lines; a file created again
// or moved in is applied too; and the identifier generator's start time may move earlier
// but not later (identifiers keep growing).
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <signal.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/http_client.h"
#include "support/mysql_env.h"
#include "support/service_process.h"

namespace {

using testsupport::CountOf;
using testsupport::Fetch;
using testsupport::ServiceProcess;

constexpr int kCpus = 2;
constexpr const char* kReloaded = "[√] [配置已重新加载]";

struct Mode {
  const char* name;
  bool prefork;
};
constexpr Mode kModes[] = {{"single", false}, {"prefork", true}};

// The position of the first line at or after `from` that contains text, or npos.
size_t LineWith(const std::string& out, std::string_view text, size_t from = 0) {
  return from == std::string::npos ? std::string::npos : out.find(text, from);
}

// Waits (bounded) until the workers of the set that the last banner lists have ended: after
// a prefork reload, only the new set answers from then on.
bool OldWorkersEnded(const std::vector<pid_t>& pids) {
  for (int i = 0; i < 1000; ++i) {
    bool any = false;
    for (pid_t p : pids) any = any || testsupport::ProcessAlive(p);
    if (!any) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// Waits (bounded) until the service answers on port: prefork workers listen a moment after
// the master's banner.
bool Serving(int port) {
  for (int i = 0; i < 500; ++i) {
    if (Fetch(port, "GET", "/x")) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// The whole line around position pos.
std::string LineAt(const std::string& out, size_t pos) {
  size_t begin = out.rfind('\n', pos);
  begin = begin == std::string::npos ? 0 : begin + 1;
  return out.substr(begin, out.find('\n', pos) - begin);
}

TEST(LifecycleReload, TheLogReadsTheChangeTheShutdownThenTheNewApplication) {
  for (const Mode& mode : kModes) {
    SCOPED_TRACE(mode.name);
    int port = testsupport::FreePort();
    auto config = [&](const char* header) {
      return fmt::format("[Server]\nAddr = \"127.0.0.1:{}\"\nPreFork = {}\nServerHeader = \"{}\"\n",
                         port, mode.prefork, header);
    };
    ServiceProcess svc(config("Old"), kCpus);
    // Single: the start message; prefork: the banner with the workers.
    ASSERT_TRUE(svc.WaitForOutput(mode.prefork ? "Child PIDs ... " : "[服务启动完成]"))
        << svc.Stdout();
    ASSERT_TRUE(Serving(port));
    size_t started = svc.Stdout().size();
    std::vector<pid_t> old_workers = testsupport::ChildPidsFromBanner(svc.Stdout());
    svc.WriteConfig(config("New"));
    ASSERT_TRUE(svc.WaitForOutput(kReloaded)) << svc.Stdout();
    ASSERT_TRUE(OldWorkersEnded(old_workers));
    auto r = Fetch(port, "GET", "/x");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Header("Server"), "New");

    std::string out = svc.Stdout();
    size_t change = LineWith(out, "\t" + svc.Dir() + "/config.toml\n", started);
    size_t shutdown = LineWith(out, "\t关闭服务\n", change);
    // The new application: single, its start message; prefork, the banner of the new set.
    size_t fresh = LineWith(out, mode.prefork ? "Child PIDs ... " : "[服务启动完成]", shutdown);
    size_t reloaded = LineWith(out, kReloaded, fresh);
    ASSERT_NE(change, std::string::npos) << out;
    ASSERT_NE(shutdown, std::string::npos) << out;
    EXPECT_NE(LineAt(out, shutdown).find("\tINFO\t"), std::string::npos) << LineAt(out, shutdown);
    EXPECT_NE(fresh, std::string::npos) << out;
    EXPECT_NE(reloaded, std::string::npos) << out;
    // Nothing of the new application comes before the shutdown line.
    EXPECT_EQ(LineWith(out, kReloaded, started), reloaded) << out;
    if (!mode.prefork) {
      EXPECT_EQ(CountOf(out.substr(change, shutdown - change), "[服务启动完成]"), 0);
    }
  }
}

// Deployment tools and some editors remove the file and create it anew, or move one in from
// elsewhere: each is read and applied like a save.
TEST(LifecycleReload, AFileCreatedAgainOrMovedInIsApplied) {
  int port = testsupport::FreePort();
  auto config = [&](const char* header) {
    return fmt::format("[Server]\nAddr = \"127.0.0.1:{}\"\nServerHeader = \"{}\"\n", port, header);
  };
  ServiceProcess svc(config("Old"));
  ASSERT_TRUE(svc.WaitForOutput("[服务启动完成]")) << svc.Stdout();
  const std::string file = svc.Dir() + "/config.toml";

  std::filesystem::remove(file);
  std::ofstream(file) << config("Recreated");
  ASSERT_TRUE(svc.WaitForOutput(kReloaded)) << svc.Stdout();
  auto r = Fetch(port, "GET", "/x");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Header("Server"), "Recreated");

  char staging[] = "/tmp/orvane-staging.XXXXXX";
  ASSERT_NE(mkdtemp(staging), nullptr);
  const std::string staged = std::string(staging) + "/next.toml";
  std::ofstream(staged) << config("MovedIn");
  std::filesystem::rename(staged, file);
  std::filesystem::remove(staging);
  ASSERT_TRUE(svc.WaitForOutput(kReloaded, 2)) << svc.Stdout();
  r = Fetch(port, "GET", "/x");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Header("Server"), "MovedIn");
  EXPECT_EQ(svc.Stderr().find("watcher error"), std::string::npos) << svc.Stderr();
}

// Identifiers of stored location reports; the time part is the top 39 of 63 bits.
class LifecycleReloadIds : public testing::Test {
 protected:
  void SetUp() override {
    env_ = testsupport::GetMysqlEnv();
    if (!env_.Available()) GTEST_SKIP() << "no MariaDB given (run through scripts/test)";
  }

  static uint64_t PostReport(int port) {
    auto r = Fetch(port, "POST", "/record/location/post", {"Content-Type: application/json"},
                   R"({"locationTime":"2023-01-05 09:03:07","latitude":1.5,"longitude":2.5})");
    EXPECT_TRUE(r);
    if (!r) return 0;
    std::string_view prefix = R"({"code":200,"data":{"id":")";
    EXPECT_TRUE(r->body.starts_with(prefix)) << r->body;
    if (!r->body.starts_with(prefix)) return 0;
    return std::stoull(r->body.substr(prefix.size()));
  }
  static int64_t TimePart(uint64_t id) { return static_cast<int64_t>(id >> 24); }

  testsupport::MysqlEnv env_;
};

TEST_F(LifecycleReloadIds, StartTimeMayMoveEarlierButNotLater) {
  constexpr int64_t kUnitsPerDay = 24 * 3600 * 100;  // 10-ms units
  for (const Mode& mode : kModes) {
    SCOPED_TRACE(mode.name);
    std::string db = testsupport::UniqueDatabaseName("reload_ids");
    int port = testsupport::FreePort();
    auto config = [&](const std::string& start, bool strict) {
      std::string text =
          testsupport::ServiceConfig(port, db, mode.prefork, strict ? "StrictRouting = true" : "");
      size_t at = text.find("StartTime = '2023-01-01'");
      return text.replace(at + 13, 10, start);
    };
    auto strict_routing = [&] {
      auto r = Fetch(port, "GET", "/bot/type/list/");
      return r && r->status == 404;
    };
    ServiceProcess svc(config("2023-01-01", false), kCpus);
    ASSERT_TRUE(svc.WaitForOutput(mode.prefork ? "Child PIDs ... " : "[服务启动完成]"))
        << svc.Stdout();
    ASSERT_TRUE(Serving(port));
    uint64_t before = PostReport(port);

    // Later: the running generator stays, the error says why, the rest of the change holds.
    std::vector<pid_t> old_workers = testsupport::ChildPidsFromBanner(svc.Stdout());
    svc.WriteConfig(config("2024-06-01", true));
    ASSERT_TRUE(svc.WaitForOutput(kReloaded)) << svc.Stdout();
    ASSERT_TRUE(OldWorkersEnded(old_workers));
    std::string out = svc.Stdout();
    size_t refused = out.find("[sonyFlake] 开始时间 2024-06-01 晚于运行中的 2023-01-01");
    ASSERT_NE(refused, std::string::npos) << out;
    EXPECT_NE(LineAt(out, refused).find("\tERROR\t"), std::string::npos) << LineAt(out, refused);
    uint64_t kept = PostReport(port);
    ASSERT_NE(kept, 0u) << svc.Stdout() << svc.Stderr();
    EXPECT_GT(kept, before) << "identifiers keep growing";
    EXPECT_LT(TimePart(kept) - TimePart(before), kUnitsPerDay) << "same start time";
    EXPECT_TRUE(strict_routing()) << "the rest of the change applies";

    // Earlier: applied; the time part grows by the year the start moved back.
    old_workers = testsupport::ChildPidsFromBanner(svc.Stdout());
    svc.WriteConfig(config("2022-01-01", false));
    ASSERT_TRUE(svc.WaitForOutput(kReloaded, 2)) << svc.Stdout();
    ASSERT_TRUE(OldWorkersEnded(old_workers));
    uint64_t moved = PostReport(port);
    ASSERT_NE(moved, 0u) << svc.Stdout() << svc.Stderr();
    EXPECT_GT(moved, kept);
    EXPECT_GE(TimePart(moved) - TimePart(kept), 365 * kUnitsPerDay);
    EXPECT_FALSE(strict_routing());
    EXPECT_EQ(CountOf(svc.Stdout(), "[sonyFlake] 开始时间"), 1) << svc.Stdout();
    svc.Signal(SIGTERM);
    EXPECT_EQ(svc.WaitExit(), 0);
    testsupport::DropDatabase(env_, db);
  }
}

}  // namespace
