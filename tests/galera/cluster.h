// Support of the cluster tests: the Galera cluster that scripts/test starts
// (ORVANE_TEST_GALERA_* variables), its nodes' addresses and control through scripts/galera,
// and instances of the service in prefork mode that list the nodes in an order of their own.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/mysql_env.h"
#include "support/service_process.h"

namespace galera_test {

using Clock = std::chrono::steady_clock;

class Cluster {
 public:
  // The cluster of scripts/test, or nullopt when the variables are not set.
  static std::optional<Cluster> FromEnv();
  // A cluster that scripts/galera (ctl) runs in dir, node i on hosts[i-1]:ports[i-1].
  static Cluster On(std::string dir, std::string ctl, std::vector<std::string> hosts,
                    std::vector<int> ports, std::string password);

  int Size() const { return static_cast<int>(ports_.size()); }
  // Node i (1-based) as a server for the plain client helpers.
  testsupport::MysqlEnv Node(int i) const;
  // A connection string of the service for database db on node i.
  std::string Dsn(int i, const std::string& db) const;

  bool Kill(int i) const;       // SIGKILL
  bool Freeze(int i) const;     // SIGSTOP: the node neither answers nor resets connections
  bool Thaw(int i) const;       // SIGCONT
  bool StartNode(int i) const;  // returns when the node is synced again
  bool Synced(int i) const;
  // A numeric global status variable of node i (0 when it cannot be read).
  long Status(int i, const std::string& name) const;
  // Starts the nodes that are not running (a test that failed midway may leave one down).
  bool AllUp() const;
  // Waits (bounded) until every running node has applied the same transactions: a node
  // applies what others committed a moment later, so checks of its rows wait for this.
  bool Settled() const;

  // A configuration of an instance (in prefork mode unless prefork is false) on
  // 127.0.0.1:http_port over the nodes in order, with its machine id.
  std::string ServiceConfig(int http_port, const std::string& db, const std::vector<int>& order,
                            int machine_id, bool prefork = true) const;

 private:
  bool Ctl(const std::string& args) const;
  std::vector<int> ports_;
  std::vector<std::string> hosts_;  // empty: every node on 127.0.0.1
  std::string password_, dir_, ctl_;
};

// An instance on two processors (in prefork mode: two workers).
struct Instance {
  Instance(const std::string& config, int port, bool prefork = true)
      : port(port),
        prefork(prefork),
        process(std::make_unique<testsupport::ServiceProcess>(config, 2)) {}
  // Waits (bounded) until the process (every worker) answers the bot type list.
  bool WaitServing();
  int port;
  bool prefork;
  std::unique_ptr<testsupport::ServiceProcess> process;
};

// Waits (bounded: a guard against hanging, not a speed check) until pred holds.
template <class Pred>
bool WaitFor(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  auto deadline = Clock::now() + limit;
  while (!pred()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace galera_test
