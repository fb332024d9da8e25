// Test support: the service binary (ORVANE_BINARY) started in a temporary directory with a
// written config.toml, its standard output and error captured to files there. Tests wait
// for log lines, rewrite the configuration, signal the process by its pid and read its
// exit status. The destructor stops what is still running (SIGTERM, then SIGKILL) and
// removes the directory.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

class ServiceProcess {
 public:
  // config: the text of config.toml (none is written when empty); cpus > 0: the process
  // may use only this many processors; env: extra NAME=value entries.
  explicit ServiceProcess(const std::string& config, int cpus = 0,
                          const std::vector<std::string>& env = {});
  ~ServiceProcess();
  ServiceProcess(const ServiceProcess&) = delete;
  ServiceProcess& operator=(const ServiceProcess&) = delete;

  pid_t Pid() const { return pid_; }
  const std::string& Dir() const { return dir_; }
  std::string Stdout() const;
  std::string Stderr() const;

  // Waits until standard output holds text at least `count` times; false when the
  // process ended first or `limit` passed (a guard against hanging, not a speed check).
  bool WaitForOutput(std::string_view text, int count = 1,
                     std::chrono::milliseconds limit = std::chrono::seconds(20));
  // Replaces config.toml the way editors save: a new file moved over the old name.
  void WriteConfig(const std::string& text);

  void Signal(int sig) const;
  // Waits for the process to end; its exit status, 128 + signal when killed, or -1 when
  // `limit` passed first.
  int WaitExit(std::chrono::milliseconds limit = std::chrono::seconds(20));
  bool Running();

 private:
  std::string dir_;
  pid_t pid_ = -1;
  int status_ = -1;
};

// Counts the occurrences of needle in text.
int CountOf(std::string_view text, std::string_view needle);
// The process ids in the banner's "Child PIDs ... 1, 2, 3" line (empty when absent).
std::vector<pid_t> ChildPidsFromBanner(const std::string& output);
// Whether a process of that id exists (and is not a zombie).
bool ProcessAlive(pid_t pid);

}  // namespace testsupport
