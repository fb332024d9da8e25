#include "net_lab.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>

#include <fmt/format.h>

namespace faults {

NetLab::NetLab(std::string prefix, std::string net, std::vector<std::string> names)
    : prefix_(std::move(prefix)), net_(std::move(net)), names_(std::move(names)) {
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
  for (const auto& name : names_) Run(fmt::format("ip netns del {} 2>/dev/null", Namespace(name)));
  Run(fmt::format("ip netns del {} 2>/dev/null", Namespace("hub")));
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
  std::string rules = fmt::format(
      "table inet fault {{\n"
      "  chain in {{ type filter hook input priority 0; policy accept; {} drop; }}\n"
      "  chain out {{ type filter hook output priority 0; policy accept; {} drop; }}\n"
      "}}\n",
      in, out);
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
  home_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
  int fd = ::open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
  ok_ = home_ >= 0 && fd >= 0 && ::setns(fd, CLONE_NEWNET) == 0;
  if (fd >= 0) ::close(fd);
}

InNamespace::~InNamespace() {
  if (home_ < 0) return;
  if (ok_) ::setns(home_, CLONE_NEWNET);
  ::close(home_);
}

}  // namespace faults
