// scripts/run as a user runs it: it builds the service, starts its private MariaDB and the
// service, and ends with the service's own exit status (here: the address is taken).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/http_client.h"

// The test walks this list to its null end to hand the script the whole inherited environment plus
// its own settings.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// Yields an empty string when the file cannot be opened, so a missing output file shows up as
// failed searches and an empty pid file as process number 0.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(RunScript, EndsWithTheServiceStatusWhenTheAddressIsTaken) {
  const char* source = std::getenv("ORVANE_SOURCE_DIR");
  if (source == nullptr) GTEST_SKIP() << "no source directory given (run through scripts/test)";
  int port = testsupport::FreePort();
  // Close-on-exec keeps this socket out of the script and its children. Only the test process
  // holds the address, until the close after the wait loop.
  int holder = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(holder, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(holder, 1), 0);

  char tmpl[] = "/tmp/orvane-run.XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  env.push_back("ORVANE_PORT=" + std::to_string(port));
  env.push_back("ORVANE_DB_PORT=" + std::to_string(testsupport::FreePort()));
  env.push_back("ORVANE_RUN_DIR=" + dir + "/run");
  env.push_back("BUILD_DIR=" + fs::path(ORVANE_BINARY).parent_path().string());
  std::vector<char*> envp;
  // These pointers lead into the strings of env, so env has to be complete here and must stay
  // unchanged until execve has run.
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string script = std::string(source) + "/scripts/run";
  const std::string out_path = dir + "/out";
  pid_t pid = fork();
  if (pid == 0) {
    int o = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // _exit ends the forked copy of the test process without running its exit handlers or flushing
    // its buffers. 127 differs from the expected 1, so a script that could not be started fails
    // the status check.
    if (o < 0) _exit(127);
    dup2(o, 1);
    dup2(o, 2);
    char* argv[] = {script.data(), nullptr};
    execve(argv[0], argv, envp.data());
    _exit(127);
  }
  ASSERT_GT(pid, 0);
  int wstatus = 0;
  // A guard against a hang only: the build is done already, the database starts in seconds.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(4);
  // With WNOHANG, waitpid returns 0 as long as the script runs, and its pid once it has ended and
  // wstatus is filled.
  while (waitpid(pid, &wstatus, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      // Reaps the killed script. wstatus now reports a signal, so the WIFEXITED check below fails
      // too and prints the output.
      waitpid(pid, &wstatus, 0);
      ADD_FAILURE() << "scripts/run did not end";
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  close(holder);
  std::string out = ReadFile(out_path);
  ASSERT_TRUE(WIFEXITED(wstatus)) << out;
  EXPECT_EQ(WEXITSTATUS(wstatus), 1) << out;
  EXPECT_NE(out.find("\tFATAL\t"), std::string::npos) << out;
  EXPECT_NE(out.find("Address already in use"), std::string::npos) << out;
  // The script's own database is stopped again.
  std::string pid_file = dir + "/run/mariadb/mysqld.pid";
  if (fs::exists(pid_file)) {
    // Signal 0 delivers nothing and only tests whether the process exists. The check for db > 0
    // matters because kill with 0 addresses the test's own process group.
    pid_t db = static_cast<pid_t>(std::atoi(ReadFile(pid_file).c_str()));
    EXPECT_FALSE(db > 0 && kill(db, 0) == 0) << "the database still runs";
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace
