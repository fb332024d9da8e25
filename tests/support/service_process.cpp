/*
 * Forks and runs the service binary in a temporary directory, then watches it through its log
 * files and its wait status. The constructor returns right after the fork, so a test waits for a
 * log line before it uses the service. Running() collects the exit status of the child and keeps
 * it in status_; WaitExit, WaitForOutput and the destructor all go through it. The free functions
 * take log text and /proc entries apart for the tests' checks.
 */
#include "support/service_process.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace testsupport {
namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

int CountOf(std::string_view text, std::string_view needle) {
  int n = 0;
  // The search goes on behind the whole match, so "aa" is counted once in "aaa". needle must not
  // be empty, or the position would never advance.
  for (size_t pos = text.find(needle); pos != std::string_view::npos;
       pos = text.find(needle, pos + needle.size())) {
    ++n;
  }
  return n;
}

std::vector<pid_t> ChildPidsFromBanner(const std::string& output) {
  std::vector<pid_t> pids;
  // The last banner in the output is the one used, so after several starts the newest ids are
  // returned.
  size_t pos = output.rfind("Child PIDs ... ");
  if (pos == std::string::npos) return pids;
  // 15 is the length of the label. "1, 2, 3" splits into "1", " 2" and " 3", and atoi skips the
  // leading spaces.
  std::istringstream line(output.substr(pos + 15, output.find('\n', pos) - pos - 15));
  std::string item;
  while (std::getline(line, item, ',')) pids.push_back(static_cast<pid_t>(std::atoi(item.c_str())));
  return pids;
}

bool ProcessAlive(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return false;
  // The command name stands in parentheses and may itself contain ')', so the state letter is
  // looked up from the last one: in "12 (a) b) S 1" it is the S.
  size_t paren = text.rfind(')');
  return paren != std::string::npos && paren + 2 < text.size() && text[paren + 2] != 'Z';
}

ServiceProcess::ServiceProcess(const std::string& config, int cpus,
                               const std::vector<std::string>& extra_env) {
  char tmpl[] = "/tmp/orvane-svc.XXXXXX";
  dir_ = mkdtemp(tmpl);
  if (!config.empty()) WriteConfig(config);
  std::string out = dir_ + "/stdout.log";
  std::string err = dir_ + "/stderr.log";
  // The environment is put together before the fork so that the child need not allocate memory: a
  // lock held by another thread at the fork would stay locked there.
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    // The service under test must not take itself for a prefork worker.
    if (std::string_view(*e).starts_with("PREFORK_CHILD=")) continue;
    env.emplace_back(*e);
  }
  for (const auto& e : extra_env) env.push_back(e);
  std::vector<char*> envp;
  // envp points into the strings of env, so env must not change from here on.
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_ = fork();
  if (pid_ == 0) {
    if (chdir(dir_.c_str()) != 0) _exit(127);
    int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(o, 1);
    dup2(e, 2);
    if (cpus > 0) {
      cpu_set_t allowed, limited;
      CPU_ZERO(&limited);
      sched_getaffinity(0, sizeof allowed, &allowed);
      // Takes the first processors the test itself may use: with 2, 3 and 5 allowed and cpus = 2,
      // the service gets 2 and 3. The mask survives execve.
      for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < cpus; ++cpu) {
        if (CPU_ISSET(cpu, &allowed)) {
          CPU_SET(cpu, &limited);
          ++taken;
        }
      }
      sched_setaffinity(0, sizeof limited, &limited);
    }
    char* argv[] = {const_cast<char*>(ORVANE_BINARY), nullptr};
    execve(ORVANE_BINARY, argv, envp.data());
    _exit(127);
  }
}

ServiceProcess::~ServiceProcess() {
  if (pid_ > 0 && Running()) {
    Signal(SIGTERM);
    if (WaitExit(std::chrono::seconds(10)) < 0) {
      kill(pid_, SIGKILL);
      WaitExit(std::chrono::seconds(5));
    }
  }
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

std::string ServiceProcess::Stdout() const { return ReadFile(dir_ + "/stdout.log"); }
std::string ServiceProcess::Stderr() const { return ReadFile(dir_ + "/stderr.log"); }

bool ServiceProcess::WaitForOutput(std::string_view text, int count,
                                   std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (CountOf(Stdout(), text) >= count) return true;
    if (!Running() || std::chrono::steady_clock::now() > deadline) {
      // Counts once more, as the text may have arrived between the first count and the end of the
      // process.
      return CountOf(Stdout(), text) >= count;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void ServiceProcess::WriteConfig(const std::string& text) {
  // The new file lies in the same directory, so the rename stays within one file system and
  // replaces the old file in one step. The inner block closes the stream first, which writes out
  // the buffered text.
  std::string tmp = dir_ + "/.config.toml.new";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << text;
  }
  std::rename(tmp.c_str(), (dir_ + "/config.toml").c_str());
}

void ServiceProcess::Signal(int sig) const {
  if (pid_ > 0) kill(pid_, sig);
}

bool ServiceProcess::Running() {
  // waitpid hands out an exit status once, so after that the stored one answers.
  if (status_ >= 0) return false;
  int st;
  pid_t r = waitpid(pid_, &st, WNOHANG);
  if (r == pid_) {
    // A process ended by SIGKILL (9) gives 137.
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return false;
  }
  return r == 0;
}

int ServiceProcess::WaitExit(std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (Running()) {
    if (std::chrono::steady_clock::now() > deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return status_;
}

}  // namespace testsupport
