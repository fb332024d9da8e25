// Support of the partition tests: test hosts in network namespaces of the test's own, each
// with an address on one bridge (itself in a namespace of its own), links cut with nftables
// inside a host's namespace, and a thread's move into a host's namespace. Destroying the lab
// deletes every namespace it made, and with them their links, the bridge and the rules.
#pragma once

#include <string>
#include <vector>

namespace faults {

class NetLab {
 public:
  // Hosts named names[i] get the address net.(i+1) (net: three octets, "10.231.7").
  NetLab(std::string prefix, std::string net, std::vector<std::string> names);
  ~NetLab();
  NetLab(const NetLab&) = delete;
  NetLab& operator=(const NetLab&) = delete;

  bool Ok() const { return ok_; }
  std::string Namespace(const std::string& name) const { return prefix_ + "-" + name; }
  std::string Address(const std::string& name) const;

  // Drops every packet of host `name` to and from the given hosts (all but loopback when
  // peers is empty); Heal removes the host's rules.
  bool Cut(const std::string& name, const std::vector<std::string>& peers = {});
  bool Heal(const std::string& name);
  // Delays every packet of host `name`'s link by ms in each direction: the link moves from
  // the bridge to a bridge of its own with a tap of a vde switch, whose other side is a
  // wirefilter on a tap on the bridge (the kernel has no netem). Undelay puts the link back
  // and ends the switch and the filter.
  bool Delay(const std::string& name, int ms);
  bool Undelay(const std::string& name);

 private:
  bool Run(const std::string& command) const;
  int Index(const std::string& name) const;  // 1-based; 0 when unknown
  std::string prefix_, net_;
  std::string dir_;  // the vde switches' sockets and process ids
  std::vector<std::string> names_;
  bool ok_ = false;
};

// Moves the calling thread into a namespace of the lab while it lives, and back after.
// Threads and processes it starts meanwhile stay in that namespace.
class InNamespace {
 public:
  explicit InNamespace(const std::string& ns);
  ~InNamespace();
  InNamespace(const InNamespace&) = delete;
  InNamespace& operator=(const InNamespace&) = delete;
  bool Ok() const { return ok_; }

 private:
  int home_ = -1;
  bool ok_ = false;
};

}  // namespace faults
