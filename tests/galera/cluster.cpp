/*
 * Drives a running Galera cluster for the tests: SQL through the plain client helpers reads a
 * node's state, and a control script run by the shell kills, freezes, thaws or starts nodes.
 * Callers number nodes from 1, the port and host lists count from 0, and Node converts for every
 * query and connection string. A Cluster holds only addresses, a password and paths, so its copies
 * act on the same nodes. ServiceConfig turns those addresses into an instance's configuration, and
 * WaitServing tells when that instance is ready for load.
 */
#include "cluster.h"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <set>
#include <sstream>
#include <thread>

#include "support/http_client.h"

namespace galera_test {
namespace {

// A variable that is not set reads as an empty one, so callers test only for empty.
std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

}  // namespace

std::optional<Cluster> Cluster::FromEnv() {
  Cluster c;
  c.password_ = Env("ORVANE_TEST_GALERA_PASSWORD");
  c.dir_ = Env("ORVANE_TEST_GALERA_DIR");
  c.ctl_ = Env("ORVANE_TEST_GALERA_CTL");
  std::stringstream ports(Env("ORVANE_TEST_GALERA_PORTS"));
  // "13306,13310,13314" gives three ports. hosts_ stays empty here, which makes Node use
  // 127.0.0.1.
  for (std::string p; std::getline(ports, p, ',');) c.ports_.push_back(std::atoi(p.c_str()));
  if (c.ports_.size() < 3 || c.dir_.empty() || c.ctl_.empty()) return std::nullopt;
  return c;
}

Cluster Cluster::On(std::string dir, std::string ctl, std::vector<std::string> hosts,
                    std::vector<int> ports, std::string password) {
  Cluster c;
  c.dir_ = std::move(dir);
  c.ctl_ = std::move(ctl);
  c.hosts_ = std::move(hosts);
  c.ports_ = std::move(ports);
  c.password_ = std::move(password);
  return c;
}

// i must be from 1 to Size(): the index is not checked. A host list that is not empty needs one
// entry for each port.
testsupport::MysqlEnv Cluster::Node(int i) const {
  std::string host = hosts_.empty() ? "127.0.0.1" : hosts_[i - 1];
  return testsupport::MysqlEnv{host, ports_[i - 1], "orvane", password_};
}

std::string Cluster::Dsn(int i, const std::string& db) const {
  return testsupport::Dsn(Node(i), db);
}

bool Cluster::Ctl(const std::string& args) const {
  // What the script said goes to the test's output only when it failed.
  std::string out;
  // args goes to the shell as it is, so callers quote the paths in it themselves.
  FILE* p = popen(fmt::format("'{}' {} 2>&1", ctl_, args).c_str(), "r");
  if (p == nullptr) return false;
  char buf[512];
  while (fgets(buf, sizeof buf, p) != nullptr) out += buf;
  // The output is read to its end first: closing the pipe earlier could end the script at its next
  // write. pclose waits for the script and gives 0 only for exit status 0.
  bool ok = pclose(p) == 0;
  if (!ok) std::cerr << "scripts/galera " << args << ":\n" << out;
  return ok;
}

bool Cluster::Kill(int i) const { return Ctl(fmt::format("kill '{}' {}", dir_, i)); }
bool Cluster::Freeze(int i) const { return Ctl(fmt::format("freeze '{}' {}", dir_, i)); }
bool Cluster::Thaw(int i) const { return Ctl(fmt::format("thaw '{}' {}", dir_, i)); }
bool Cluster::StartNode(int i) const { return Ctl(fmt::format("start-node '{}' {}", dir_, i)); }

bool Cluster::Synced(int i) const {
  return testsupport::QueryScalar(Node(i), "",
                                  "SELECT VARIABLE_VALUE FROM information_schema.GLOBAL_STATUS "
                                  "WHERE VARIABLE_NAME = 'WSREP_LOCAL_STATE_COMMENT'") == "Synced";
}

long Cluster::Status(int i, const std::string& name) const {
  // atol gives 0 for text that is no number, so a result of 0 may also mean that the value was not
  // read.
  return std::atol(testsupport::QueryScalar(Node(i), "",
                                            "SELECT VARIABLE_VALUE FROM "
                                            "information_schema.GLOBAL_STATUS WHERE "
                                            "VARIABLE_NAME = '" +
                                                name + "'")
                       .c_str());
}

bool Cluster::AllUp() const {
  for (int i = 1; i <= Size(); ++i) {
    // StartNode runs only for a node that is not synced, and the first failed start ends the loop.
    if (!Synced(i) && !StartNode(i)) return false;
  }
  return true;
}

bool Cluster::Settled() const {
  return WaitFor([&] {
    std::set<std::string> positions;
    for (int i = 1; i <= Size(); ++i) {
      // A node that is down or still joining is left out, so it cannot hold up the wait.
      if (!Synced(i)) continue;
      positions.insert(testsupport::QueryScalar(
          Node(i), "",
          "SELECT VARIABLE_VALUE FROM information_schema.GLOBAL_STATUS WHERE VARIABLE_NAME = "
          "'WSREP_LAST_COMMITTED'"));
    }
    // Positions 120, 120 and 118 make a set of two, and the wait goes on until node 3 catches up.
    // With no node synced the set is empty, which does not count as settled. Callers stop their
    // loads first, since new commits keep moving the positions.
    return positions.size() == 1;
  });
}

std::string Cluster::ServiceConfig(int http_port, const std::string& db,
                                   const std::vector<int>& order, int machine_id,
                                   bool prefork) const {
  std::string conns;
  for (int i : order) conns += fmt::format("{}'{}'", conns.empty() ? "" : ", ", Dsn(i, db));
  return fmt::format(
      "[Server]\nAddr = '127.0.0.1:{}'\nPreFork = {}\n"
      "[SonyFlake]\nStartTime = '2023-01-01'\nMachineId = {}\n"
      "[[DataSources]]\nType = 'mysql'\nEnable = true\n[DataSources.Config]\n"
      "DataSources = [{}]\n",
      http_port, prefork, machine_id, conns);
}

bool Instance::WaitServing() {
  const char* started = prefork ? "Child PIDs ... " : "[服务启动完成]";
  if (!process->WaitForOutput(started, 1, std::chrono::seconds(60))) return false;
  // Connections are spread over the workers: several answers in a row from any of them.
  int in_a_row = 0;
  std::string last;
  bool serving = WaitFor([&] {
    auto r = testsupport::Fetch(port, "GET", "/bot/type/list");
    bool ok = r && r->status == 200 && r->body.starts_with("{\"code\":200");
    last = r ? std::to_string(r->status) + " " + r->body : "no answer";
    // One bad answer starts the count again: seven good ones and a failure leave 0, not 7.
    in_a_row = ok ? in_a_row + 1 : 0;
    if (!ok) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return in_a_row >= 8;
  });
  if (!serving) std::cerr << "the last answer to the list: " << last.substr(0, 500) << "\n";
  return serving;
}

}  // namespace galera_test
