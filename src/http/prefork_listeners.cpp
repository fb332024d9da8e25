/*
 * Opens one SO_REUSEPORT socket per worker on a single port and owns them until the set is
 * destroyed.
 */
#include "http/prefork_listeners.h"

#include <unistd.h>

#include "http/listener.h"

namespace http::prefork {

util::Error ListenerSet::Open(const std::string& addr, int count,
                              std::unique_ptr<ListenerSet>* out) {
  std::unique_ptr<ListenerSet> set(new ListenerSet());
  set->addr_ = addr;
  int port = -1;
  for (int i = 0; i < count; ++i) {
    OpenedListener opened;
    if (util::Error err = OpenListener(addr, true, &opened)) return err;
    set->fds_.push_back(opened.fd);
    // With port 0 the first socket may get 40001 and the second 40002; the early return destroys
    // the set, closing both.
    if (port >= 0 && opened.port != port) {
      return util::Error::Make("listen tcp4 " + addr + ": the system picks a port per socket");
    }
    port = opened.port;
  }
  *out = std::move(set);
  return {};
}

ListenerSet::~ListenerSet() {
  for (int fd : fds_) close(fd);
}

}  // namespace http::prefork
