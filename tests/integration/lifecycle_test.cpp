// The application lifecycle on the real binary: start and stop messages, graceful stop on
// SIGTERM, fatal start failures, and reloads after a configuration change.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>
#include <cstdlib>
#include <thread>

#include "app/app.h"
#include "support/http_client.h"
#include "support/request_load.h"
#include "support/service_process.h"

namespace {

using testsupport::CountOf;
using testsupport::Fetch;
using testsupport::HttpClient;
using testsupport::ServiceProcess;

// The extra text lands behind ServerHeader and so still inside the [Server] table: a caller can
// pass a key such as CaseSensitive = true without repeating the table header.
std::string Config(int port, const std::string& extra = "") {
  return fmt::format("[Server]\nAddr = \"127.0.0.1:{}\"\nServerHeader = \"A\"\n{}", port, extra);
}

TEST(Lifecycle, StartsThenStopsGracefullyOnSigterm) {
  int port = testsupport::FreePort();
  ServiceProcess svc(Config(port));
  ASSERT_TRUE(svc.WaitForOutput("\tINFO\tapp/service.cpp:")) << svc.Stdout();
  ASSERT_TRUE(svc.WaitForOutput("[√] [服务启动完成]")) << svc.Stdout();
  ASSERT_TRUE(svc.WaitForOutput(fmt::format("http://127.0.0.1:{}", port))) << "banner";
  // The count is read after the banner, so the whole start has been written by then.
  EXPECT_EQ(CountOf(svc.Stdout(), "关闭服务"), 0) << "nothing is shut down at the first start";

  // One finished request leaves a connection that is open but idle, so the signal meets a client
  // the shutdown has to disconnect by itself.
  HttpClient idle;
  ASSERT_TRUE(idle.Connect(port));
  ASSERT_TRUE(idle.Request("GET", "/x"));
  svc.Signal(SIGTERM);
  EXPECT_EQ(svc.WaitExit(), 0) << svc.Stdout();
  EXPECT_TRUE(idle.PeerClosed());
  EXPECT_EQ(CountOf(svc.Stdout(), "关闭服务"), 1) << svc.Stdout();
}

TEST(Lifecycle, SigintStopsGracefullyToo) {
  int port = testsupport::FreePort();
  ServiceProcess svc(Config(port));
  ASSERT_TRUE(svc.WaitForOutput("[服务启动完成]"));
  svc.Signal(SIGINT);
  EXPECT_EQ(svc.WaitExit(), 0);
}

TEST(Lifecycle, FatalStartFailures) {
  // The address is taken by a socket of this test.
  int holder = socket(AF_INET, SOCK_STREAM, 0);
  // The zeroed sin_port asks the kernel for any free port, and getsockname below reads back which
  // one it chose.
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  // The holder sets no SO_REUSEADDR and is listening, so the service's own attempt on the same
  // address ends in EADDRINUSE.
  ASSERT_EQ(listen(holder, 1), 0);
  socklen_t len = sizeof sa;
  getsockname(holder, reinterpret_cast<sockaddr*>(&sa), &len);
  {
    // The port comes back in network order and is converted before it goes into the text. The
    // inner block keeps this process within the time the holder owns the port; closing the holder
    // earlier could let the start succeed.
    ServiceProcess taken(Config(ntohs(sa.sin_port)));
    EXPECT_EQ(taken.WaitExit(), 1);
    std::string out = taken.Stdout();
    // The tabs tie the match to the level column, so the word inside a message would not do.
    EXPECT_NE(out.find("\tFATAL\t"), std::string::npos) << out;
    EXPECT_NE(out.find("[x] [OrvaneHTTP] 致命错误: failed to listen: "), std::string::npos) << out;
    EXPECT_NE(out.find("Address already in use"), std::string::npos) << out;
  }
  close(holder);

  ServiceProcess no_server("[SonyFlake]\nStartTime = \"2023-01-01\"\n");
  EXPECT_EQ(no_server.WaitExit(), 1);
  EXPECT_NE(no_server.Stdout().find("缺少 [Server] 表"), std::string::npos) << no_server.Stdout();

  // PreFork is a quoted TOML string here. The message is checked by its start and its end, which
  // leaves the parser's own wording between them open.
  ServiceProcess bad("[Server]\nAddr = \":1\"\nPreFork = \"yes\"\n");
  EXPECT_EQ(bad.WaitExit(), 1);
  EXPECT_NE(bad.Stdout().find("配置文件解析失败: "), std::string::npos) << bad.Stdout();
  EXPECT_NE(bad.Stdout().find(", 请检查配置是否有误"), std::string::npos);
}

TEST(Lifecycle, ReloadMovesTheAddress) {
  int a = testsupport::FreePort();
  ServiceProcess svc(Config(a));
  ASSERT_TRUE(svc.WaitForOutput("[服务启动完成]"));
  HttpClient old_conn;
  ASSERT_TRUE(old_conn.Connect(a));
  ASSERT_TRUE(old_conn.Request("GET", "/x"));

  int b = testsupport::FreePort();
  // Writing the file is the only trigger: no signal is sent.
  svc.WriteConfig(Config(b, "CaseSensitive = true\n"));
  ASSERT_TRUE(svc.WaitForOutput("[√] [配置已重新加载]")) << svc.Stdout();
  // A 404 is enough to show that the new listener answers, and needs no database.
  auto r = Fetch(b, "GET", "/x");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 404);
  EXPECT_EQ(r->Header("Server"), "A");
  HttpClient refused;
  // These checks follow the reload message directly, so the old listener has to be gone by the
  // time that message is written.
  EXPECT_FALSE(refused.Connect(a)) << "the old port stops answering";
  EXPECT_TRUE(old_conn.PeerClosed()) << "the old server's idle connection is closed";
  // One start message belongs to the first start and one to the reload, both from the same
  // process.
  EXPECT_EQ(CountOf(svc.Stdout(), "[服务启动完成]"), 2);
  EXPECT_TRUE(svc.Running());
}

TEST(Lifecycle, FailedReloadKeepsTheOldApplication) {
  int a = testsupport::FreePort();
  ServiceProcess svc(Config(a));
  ASSERT_TRUE(svc.WaitForOutput("[服务启动完成]"));
  svc.WriteConfig("[Server]\nAddr = \"127.0.0.1:1\"\nPreFork = \"yes\"\n");
  // At the first start this parse failure is FATAL and ends the process with 1; during a reload it
  // is an ERROR and the process goes on.
  ASSERT_TRUE(svc.WaitForOutput("\tERROR\tapp/service.cpp:")) << svc.Stdout();
  EXPECT_NE(svc.Stdout().find("配置文件解析失败: "), std::string::npos);

  // An address that cannot be listened on.
  int holder = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(holder, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  listen(holder, 1);
  socklen_t len = sizeof sa;
  getsockname(holder, reinterpret_cast<sockaddr*>(&sa), &len);
  // This text parses, so the reload gets as far as listening and fails there, the second way a
  // reload can go wrong.
  svc.WriteConfig(Config(ntohs(sa.sin_port)));
  ASSERT_TRUE(svc.WaitForOutput("重载失败: failed to listen: ")) << svc.Stdout();
  // The port may be released only after the failure was seen, or the reload could still succeed.
  close(holder);

  auto r = Fetch(a, "GET", "/x");
  ASSERT_TRUE(r) << "the old server still serves";
  EXPECT_EQ(r->status, 404);
  EXPECT_EQ(CountOf(svc.Stdout(), "[配置已重新加载]"), 0);
  EXPECT_TRUE(svc.Running());
}

TEST(Lifecycle, ReloadOnTheSameAddressRefusesNoConnection) {
  int port = testsupport::FreePort();
  ServiceProcess svc(Config(port));
  ASSERT_TRUE(svc.WaitForOutput("[服务启动完成]"));
  testsupport::RequestLoad load(port, "/x", 404);
  // Requests must already be flowing when the file changes, and 200 more after the reload bring
  // the new server into the count as well.
  load.WaitForMore(200);
  svc.WriteConfig(Config(port, "StrictRouting = true\n"));
  ASSERT_TRUE(svc.WaitForOutput("[√] [配置已重新加载]")) << svc.Stdout();
  load.WaitForMore(200);
  load.Stop();
  EXPECT_EQ(load.Failed(), 0) << "of " << load.Ok() << " requests";
  std::cout << "[ reload ] requests answered: " << load.Ok() << ", failed: " << load.Failed()
            << "\n";
}

TEST(Lifecycle, SavesAreCoalescedIntoOneReload) {
  int port = testsupport::FreePort();
  ServiceProcess svc(Config(port));
  ASSERT_TRUE(svc.WaitForOutput("[服务启动完成]"));
  // Three quick saves give several notifications; they make one restart.
  for (int i = 0; i < 3; ++i) svc.WriteConfig(Config(port, fmt::format("# save {}\n", i)));
  // The three texts differ only in a TOML comment, so a save reloads even when no setting changes.
  ASSERT_TRUE(svc.WaitForOutput("[√] [配置已重新加载]"));
  // A later save is a reload of its own: it proves the first count was final.
  svc.WriteConfig(Config(port, "# later\n"));
  ASSERT_TRUE(svc.WaitForOutput("[√] [配置已重新加载]", 2));
  EXPECT_EQ(CountOf(svc.Stdout(), "[√] [配置已重新加载]"), 2) << svc.Stdout();
}

TEST(PreforkGuard, OnlyTheExactTextOneMarksAWorker) {
  const char* saved = std::getenv("PREFORK_CHILD");
  // The text is copied because setenv may invalidate the memory getenv returned. Afterwards the
  // pointer is only tested for null.
  std::string keep = saved ? saved : "";
  // Read as numbers, "01" and "1 " would both equal 1, so these values pin a comparison of text.
  // The last one is set but empty, which is not the same as unset.
  for (const char* v : {"true", "01", "1 ", ""}) {
    setenv("PREFORK_CHILD", v, 1);
    bool ran = false;
    app::Exec([&] { ran = true; });
    EXPECT_TRUE(ran) << "'" << v << "'";
  }
  setenv("PREFORK_CHILD", "1", 1);
  bool ran = false;
  app::Exec([&] { ran = true; });
  EXPECT_FALSE(ran);
  // A variable that was unset is removed again, not restored as an empty one.
  if (saved) {
    setenv("PREFORK_CHILD", keep.c_str(), 1);
  } else {
    unsetenv("PREFORK_CHILD");
  }
}

}  // namespace
