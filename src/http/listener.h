// Opening the IPv4 listening socket for "host:port" (empty host = every interface, empty
// port = one chosen by the system), optionally with SO_REUSEPORT for prefork workers.
#pragma once

#include <string>
#include <string_view>

#include "util/error.h"

namespace http {

struct OpenedListener {
  int fd = -1;
  std::string host;  // the host as bound ("0.0.0.0" for every interface)
  int port = 0;      // the port as bound
};

// Opens, binds and listens; the failure text is the system's reason with the address
// ("listen tcp4 127.0.0.1:80: bind: Permission denied").
util::Error OpenListener(std::string_view addr, bool reuse_port, OpenedListener* out);
// The bound host and port of a listening descriptor.
util::Error DescribeListener(int fd, OpenedListener* out);

}  // namespace http
