// The listening sockets of prefork workers, opened by the master and kept for as long as
// the address stays: worker i of every set inherits socket i, so that a set that replaces
// another takes over the sockets (and the connections queued in them) instead of opening
// new ones, and a reload refuses or resets no connection. The sockets share the address
// through SO_REUSEPORT, one per worker, as sockets that workers open themselves do.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "util/error.h"

namespace http::prefork {

class ListenerSet {
 public:
  // Opens count sockets on addr, all on one port. Fails for an address the system picks
  // a port for (every socket would get its own) and whenever a socket cannot be opened;
  // the workers then open their own, which report the failure as they always do.
  static util::Error Open(const std::string& addr, int count, std::unique_ptr<ListenerSet>* out);
  ~ListenerSet();
  ListenerSet(const ListenerSet&) = delete;
  ListenerSet& operator=(const ListenerSet&) = delete;

  // True when this set serves addr for count workers.
  bool Serves(const std::string& addr, int count) const {
    return addr == addr_ && count == static_cast<int>(fds_.size());
  }
  const std::vector<int>& Fds() const { return fds_; }

 private:
  ListenerSet() = default;
  std::string addr_;
  std::vector<int> fds_;
};

}  // namespace http::prefork
