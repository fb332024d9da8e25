// Prefork on the real binary: workers serve the shared address, the master serves nothing,
// supervises them, passes a stop on, and replaces the whole set after a change.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>

#include <algorithm>
#include <vector>

#include <fmt/format.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "support/http_client.h"
#include "support/request_load.h"
#include "support/service_process.h"

namespace {

using testsupport::ChildPidsFromBanner;
using testsupport::CountOf;
using testsupport::Fetch;
using testsupport::ProcessAlive;
using testsupport::ServiceProcess;

constexpr int kCpus = 3;

// The master starts one worker per processor it may use: kCpus, or fewer on a smaller machine.
size_t ExpectedWorkers() {
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return kCpus;
  return std::min<size_t>(kCpus, static_cast<size_t>(CPU_COUNT(&allowed)));
}

std::string Config(int port, const std::string& header = "K") {
  return fmt::format("[Server]\nAddr = \"127.0.0.1:{}\"\nPreFork = true\nServerHeader = \"{}\"\n",
                     port, header);
}

// The socket inodes listening on 127.0.0.1:port.
std::set<std::string> ListeningInodes(int port) {
  std::set<std::string> out;
  std::ifstream tcp("/proc/net/tcp");
  std::string line;
  std::getline(tcp, line);
  std::string local = fmt::format("0100007F:{:04X}", port);
  while (std::getline(tcp, line)) {
    std::istringstream in(line);
    std::string slot, addr, rem, st, queues, tr, retr, uid, timeout, inode;
    in >> slot >> addr >> rem >> st >> queues >> tr >> retr >> uid >> timeout >> inode;
    if (addr == local && st == "0A") out.insert(inode);
  }
  return out;
}

// The process's descriptors (by number) that refer to one of the sockets of inodes, with
// the inode each refers to.
std::map<std::string, std::string> DescriptorsOf(pid_t pid, const std::set<std::string>& inodes) {
  std::map<std::string, std::string> found;
  std::error_code ec;
  for (const auto& e :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    std::string target = std::filesystem::read_symlink(e.path(), ec).string();
    for (const auto& inode : inodes) {
      if (target == "socket:[" + inode + "]") found[e.path().filename()] = inode;
    }
  }
  return found;
}

// Those of inodes that the process holds a descriptor of.
std::set<std::string> HeldOf(pid_t pid, const std::set<std::string>& inodes) {
  std::set<std::string> held;
  for (const auto& [fd, inode] : DescriptorsOf(pid, inodes)) held.insert(inode);
  return held;
}

// Waits (bounded) until none of the processes is alive.
bool AllEnd(const std::vector<pid_t>& pids) {
  for (int i = 0; i < 1000; ++i) {
    bool any = false;
    for (pid_t p : pids) any = any || ProcessAlive(p);
    if (!any) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// True when the process waits for connections on a listening socket of port: one of
// its epoll sets watches a descriptor of that socket.
bool Accepting(pid_t pid, int port) {
  const std::map<std::string, std::string> listening_fds =
      DescriptorsOf(pid, ListeningInodes(port));
  std::error_code ec;
  for (const auto& e :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fdinfo", ec)) {
    std::ifstream info(e.path());
    std::string line;
    while (std::getline(info, line)) {
      std::istringstream in(line);
      std::string key, fd;
      if (in >> key >> fd && key == "tfd:" && listening_fds.count(fd)) return true;
    }
  }
  return false;
}

// Starts a prefork service and waits until every worker accepts connections.
std::vector<pid_t> StartWorkers(ServiceProcess& svc, int port) {
  EXPECT_TRUE(svc.WaitForOutput("Child PIDs ... ")) << svc.Stdout();
  std::vector<pid_t> pids = ChildPidsFromBanner(svc.Stdout());
  auto all_accepting = [&] {
    return std::all_of(pids.begin(), pids.end(), [&](pid_t p) { return Accepting(p, port); });
  };
  for (int i = 0; i < 1000 && !all_accepting(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(all_accepting()) << svc.Stdout();
  return pids;
}

TEST(Prefork, WorkersServeAndTheMasterSupervises) {
  int port = testsupport::FreePort();
  ServiceProcess svc(Config(port), kCpus);
  std::vector<pid_t> pids = StartWorkers(svc, port);
  ASSERT_EQ(pids.size(), ExpectedWorkers()) << svc.Stdout();
  for (pid_t p : pids) EXPECT_TRUE(ProcessAlive(p));

  for (int i = 0; i < 20; ++i) {
    auto r = Fetch(port, "GET", "/nothing");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 404);
    EXPECT_EQ(r->Header("Server"), "K");
  }
  // Every worker has a listener of its own on the address; the master opened them and
  // keeps them for the next set of workers.
  std::set<std::string> inodes = ListeningInodes(port);
  EXPECT_EQ(inodes.size(), pids.size());
  EXPECT_EQ(HeldOf(svc.Pid(), inodes), inodes);
  std::set<std::string> held_by_workers;
  for (pid_t p : pids) {
    std::set<std::string> held = HeldOf(p, inodes);
    EXPECT_EQ(held.size(), 1u) << p;
    held_by_workers.insert(held.begin(), held.end());
  }
  EXPECT_EQ(held_by_workers, inodes);
  EXPECT_EQ(CountOf(svc.Stdout(), "[服务启动完成]"), 0) << "never logged in prefork mode";

  // One worker dies: the master kills the others and ends with that worker's outcome.
  kill(pids[1], SIGKILL);
  EXPECT_EQ(svc.WaitExit(), 1) << svc.Stdout();
  EXPECT_NE(svc.Stdout().find("[x] [OrvaneHTTP] 致命错误: signal: Killed"), std::string::npos)
      << svc.Stdout();
  EXPECT_TRUE(AllEnd(pids));
}

TEST(Prefork, AWorkerEndingWithZeroEndsTheMasterWithZero) {
  int port = testsupport::FreePort();
  ServiceProcess svc(Config(port), kCpus);
  std::vector<pid_t> pids = StartWorkers(svc, port);
  ASSERT_EQ(pids.size(), ExpectedWorkers());
  kill(pids[0], SIGTERM);  // a graceful stop of one worker: exit status 0
  EXPECT_EQ(svc.WaitExit(), 0) << svc.Stdout();
  EXPECT_TRUE(AllEnd(pids));
}

TEST(Prefork, SigtermToTheMasterStopsEveryWorkerGracefully) {
  int port = testsupport::FreePort();
  ServiceProcess svc(Config(port), kCpus);
  std::vector<pid_t> pids = StartWorkers(svc, port);
  ASSERT_EQ(pids.size(), ExpectedWorkers());
  testsupport::HttpClient idle;
  ASSERT_TRUE(idle.Connect(port));
  ASSERT_TRUE(idle.Request("GET", "/x"));
  svc.Signal(SIGTERM);
  EXPECT_EQ(svc.WaitExit(), 0) << svc.Stdout();
  EXPECT_TRUE(AllEnd(pids));
  EXPECT_TRUE(idle.PeerClosed());
  // The master and each worker shut down once.
  EXPECT_EQ(CountOf(svc.Stdout(), "关闭服务"), static_cast<int>(ExpectedWorkers()) + 1)
      << svc.Stdout();
}

TEST(Prefork, WorkersEndWhenTheMasterIsGone) {
  int port = testsupport::FreePort();
  ServiceProcess svc(Config(port), kCpus);
  std::vector<pid_t> pids = StartWorkers(svc, port);
  ASSERT_EQ(pids.size(), ExpectedWorkers());
  svc.Signal(SIGKILL);
  EXPECT_EQ(svc.WaitExit(), 128 + SIGKILL);
  EXPECT_TRUE(AllEnd(pids)) << "each worker notices its parent is gone";
}

TEST(Prefork, AChangeReplacesTheWorkerSet) {
  int port = testsupport::FreePort();
  ServiceProcess svc(Config(port, "Old"), kCpus);
  std::vector<pid_t> old_pids = StartWorkers(svc, port);
  ASSERT_EQ(old_pids.size(), ExpectedWorkers());
  std::set<std::string> old_sockets = ListeningInodes(port);
  svc.WriteConfig(Config(port, "New"));
  ASSERT_TRUE(svc.WaitForOutput("[√] [配置已重新加载]")) << svc.Stdout();
  std::vector<pid_t> new_pids = ChildPidsFromBanner(svc.Stdout());
  ASSERT_EQ(new_pids.size(), ExpectedWorkers());
  for (pid_t p : new_pids) EXPECT_EQ(std::count(old_pids.begin(), old_pids.end(), p), 0);
  EXPECT_TRUE(AllEnd(old_pids)) << "the old set retires";
  EXPECT_EQ(ListeningInodes(port), old_sockets) << "the new set took the sockets over";
  for (int i = 0; i < 10; ++i) {
    auto r = Fetch(port, "GET", "/x");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Header("Server"), "New");
  }
  EXPECT_TRUE(svc.Running());

  // Settings the master cannot decode change nothing.
  svc.WriteConfig("[Server]\nPreFork = \"yes\"\n");
  ASSERT_TRUE(svc.WaitForOutput("配置文件解析失败: ")) << svc.Stdout();
  for (pid_t p : new_pids) EXPECT_TRUE(ProcessAlive(p));
  auto r = Fetch(port, "GET", "/x");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Header("Server"), "New");
}

// Connections that arrive while one worker set hands over to the next are all answered,
// by the old set or the new one: none is refused or reset.
TEST(Prefork, AReloadUnderLoadLosesNoConnection) {
  int port = testsupport::FreePort();
  ServiceProcess svc(Config(port, "Old"), kCpus);
  StartWorkers(svc, port);
  testsupport::RequestLoad load(port, "/x", 404);
  for (int reload = 1; reload <= 3; ++reload) {
    load.WaitForMore(200);
    svc.WriteConfig(Config(port, fmt::format("Set{}", reload)));
    ASSERT_TRUE(svc.WaitForOutput("[√] [配置已重新加载]", reload)) << svc.Stdout();
  }
  load.WaitForMore(200);
  load.Stop();
  EXPECT_EQ(load.Failed(), 0) << "of " << load.Ok() << " requests";
}

}  // namespace
