/*
 * Builds a small network out of shell commands: a hub namespace holds bridge br0, and each host
 * namespace reaches it through a veth pair. A host's position in names_ ties everything together,
 * as it gives the last octet of its address and the number in its hub-side device names. Cut and
 * Heal act inside the host's namespace, while Delay and Undelay rewire its port in the hub.
 * InNamespace is independent of the lab object and switches the calling thread by namespace name.
 */
#include "net_lab.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>

#include <fmt/format.h>

namespace faults {

NetLab::NetLab(std::string prefix, std::string net, std::vector<std::string> names)
    : prefix_(std::move(prefix)), net_(std::move(net)), names_(std::move(names)) {
  char tmpl[] = "/tmp/orvane-netlab.XXXXXX";
  if (char* dir = ::mkdtemp(tmpl)) dir_ = dir;
  const std::string hub = Namespace("hub");
  ok_ =
      Run(fmt::format("ip netns add {0} && ip -n {0} link set lo up && "
                      "ip -n {0} link add br0 type bridge && ip -n {0} link set br0 up",
                      hub));
  for (size_t i = 0; ok_ && i < names_.size(); ++i) {
    const std::string ns = Namespace(names_[i]);
    ok_ =
        Run(fmt::format("ip netns add {0} && ip -n {0} link set lo up && "
                        "ip link add eth0 netns {0} type veth peer name p{1} netns {2} && "
                        "ip -n {0} addr add {3}/24 dev eth0 && ip -n {0} link set eth0 up && "
                        "ip -n {2} link set p{1} master br0 up",
                        ns, i + 1, hub, Address(names_[i])));
  }
}

NetLab::~NetLab() {
  for (const auto& name : names_) {
    // The directory made by Delay marks a host that is still delayed. Its switch and filter are
    // processes, which deleting the namespace names would not end, so Undelay has to run first.
    if (std::filesystem::exists(fmt::format("{}/{}", dir_, name))) Undelay(name);
  }
  for (const auto& name : names_) Run(fmt::format("ip netns del {} 2>/dev/null", Namespace(name)));
  Run(fmt::format("ip netns del {} 2>/dev/null", Namespace("hub")));
  std::error_code ec;
  if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
}

int NetLab::Index(const std::string& name) const {
  for (size_t i = 0; i < names_.size(); ++i) {
    if (names_[i] == name) return static_cast<int>(i + 1);
  }
  return 0;
}

bool NetLab::Delay(const std::string& name, int ms) {
  int i = Index(name);
  if (i == 0 || dir_.empty()) return false;
  const std::string hub = Namespace("hub");
  const std::string dir = fmt::format("{}/{}", dir_, name);
  // Must exist before the command runs, since the switch's socket, the pid files and the logs go
  // into it.
  std::filesystem::create_directories(dir);
  // The filter runs in a session of its own whose leader writes its pid first, so that the
  // group (the shell, the filter and the sleep that holds the filter's input) ends by it.
  return Run(fmt::format(
      "ip -n {0} link add d{1} type bridge && ip -n {0} link set d{1} up && "
      "ip -n {0} link set p{1} nomaster && ip -n {0} link set p{1} master d{1} && "
      "ip -n {0} tuntap add ta{1} mode tap && ip -n {0} tuntap add tb{1} mode tap && "
      "ip -n {0} link set ta{1} master d{1} up && ip -n {0} link set tb{1} master br0 up && "
      "ip netns exec {0} vde_switch --daemon --hub --tap ta{1} --sock {2}/switch "
      "--pidfile {2}/switch.pid </dev/null >{2}/switch.log 2>&1 && "
      "ip netns exec {0} setsid -f sh -c 'echo $$ >{2}/filter.pid; sleep infinity | "
      "wirefilter -v {2}/switch:tap://tb{1} -d {3}' </dev/null >{2}/filter.log 2>&1",
      hub, i, dir, ms));
}

bool NetLab::Undelay(const std::string& name) {
  int i = Index(name);
  if (i == 0) return false;
  const std::string hub = Namespace("hub");
  const std::string dir = fmt::format("{}/{}", dir_, name);
  // Semicolons and the final true let the cleanup run on past a missing device or pid file, so a
  // Delay that stopped halfway can be undone too. The minus before the filter's pid makes kill
  // address the whole process group.
  bool ok = Run(fmt::format(
      "ip -n {0} link set p{1} nomaster && ip -n {0} link set p{1} master br0; "
      "[ -f {2}/filter.pid ] && kill -- -$(cat {2}/filter.pid); "
      "[ -f {2}/switch.pid ] && kill $(cat {2}/switch.pid); "
      "ip -n {0} link del ta{1}; ip -n {0} link del tb{1}; ip -n {0} link del d{1}; true",
      hub, i, dir));
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return ok;
}

std::string NetLab::Address(const std::string& name) const {
  for (size_t i = 0; i < names_.size(); ++i) {
    if (names_[i] == name) return fmt::format("{}.{}", net_, i + 1);
  }
  return "";
}

bool NetLab::Cut(const std::string& name, const std::vector<std::string>& peers) {
  std::string in = "iifname != \"lo\"", out = "oifname != \"lo\"";
  if (!peers.empty()) {
    std::string set;
    for (const auto& p : peers) set += (set.empty() ? "" : ", ") + Address(p);
    in = fmt::format("ip saddr {{ {} }}", set);
    out = fmt::format("ip daddr {{ {} }}", set);
  }
  // Dropping both input and output here cuts both directions without rules on the peers. Loading
  // the table again adds to it, so repeated cuts accumulate until Heal deletes the table as a
  // whole.
  std::string rules = fmt::format(
      "table inet fault {{\n"
      "  chain in {{ type filter hook input priority 0; policy accept; {} drop; }}\n"
      "  chain out {{ type filter hook output priority 0; policy accept; {} drop; }}\n"
      "}}\n",
      in, out);
  // The quoted EOF keeps the shell from expanding anything in the rules.
  return Run(fmt::format("ip netns exec {} nft -f - <<'EOF'\n{}EOF", Namespace(name), rules));
}

bool NetLab::Heal(const std::string& name) {
  return Run(fmt::format("ip netns exec {} nft delete table inet fault", Namespace(name)));
}

bool NetLab::Run(const std::string& command) const {
  int rc = std::system(command.c_str());
  if (rc != 0) std::cerr << "failed (" << rc << "): " << command << "\n";
  return rc == 0;
}

InNamespace::InNamespace(const std::string& ns) {
  // Network namespaces belong to threads, hence thread-self. The current one is opened before the
  // switch, as this descriptor is the way back.
  home_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
  int fd = ::open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
  ok_ = home_ >= 0 && fd >= 0 && ::setns(fd, CLONE_NEWNET) == 0;
  // The thread stays in the namespace without this descriptor; only home_ has to remain open.
  if (fd >= 0) ::close(fd);
}

InNamespace::~InNamespace() {
  if (home_ < 0) return;
  // setns acts on the calling thread, so the object must be destroyed on the thread that created
  // it. If the move failed there is nothing to return from, and only the descriptor is closed.
  if (ok_) ::setns(home_, CLONE_NEWNET);
  ::close(home_);
}

}  // namespace faults
