/*
 * Turns a "host:port" text into a bound, listening, non-blocking IPv4 socket. OpenListener splits
 * the text, resolves the host, then creates, configures, binds and listens in that order, closing
 * the descriptor when one of those steps fails. Success ends in DescribeListener, which asks the
 * system for the bound address, so the caller sees the real port even when it asked for port 0.
 */
#include "http/listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

namespace http {
namespace {

util::Error Fail(std::string_view addr, const char* op, int err) {
  return util::Error::Make("listen tcp4 " + std::string(addr) + ": " + op + ": " +
                           std::strerror(err));
}

}  // namespace

util::Error DescribeListener(int fd, OpenedListener* out) {
  // The family check rejects sockets of another kind, whose address bytes would be misread here.
  // The result is written only after it passes, so this failure leaves *out untouched.
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0 || sa.sin_family != AF_INET) {
    return util::Error::Make("not an IPv4 listener");
  }
  char text[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, &sa.sin_addr, text, sizeof text);
  out->fd = fd;
  out->host = text;
  out->port = ntohs(sa.sin_port);
  return {};
}

util::Error OpenListener(std::string_view addr, bool reuse_port, OpenedListener* out) {
  size_t colon = addr.rfind(':');
  if (colon == std::string_view::npos && !addr.empty()) {
    return util::Error::Make("listen tcp4 " + std::string(addr) + ": address " + std::string(addr) +
                             ": missing port in address");
  }
  std::string host(addr.substr(0, colon == std::string_view::npos ? 0 : colon));
  std::string_view port_text =
      colon == std::string_view::npos ? std::string_view() : addr.substr(colon + 1);
  if (host.find(':') != std::string::npos || host.starts_with('[')) {
    return util::Error::Make("listen tcp4 " + std::string(addr) + ": address " + std::string(addr) +
                             ": no suitable address found");
  }
  int port = 0;
  if (!port_text.empty()) {
    auto res = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
    // from_chars stops at the first non-digit, so "80x" is caught by the end pointer and "70000"
    // by the range.
    if (res.ec != std::errc() || res.ptr != port_text.data() + port_text.size() || port < 0 ||
        port > 65535) {
      return util::Error::Make("listen tcp4 " + std::string(addr) + ": address " +
                               std::string(port_text) + ": invalid port");
    }
  }
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  if (host.empty()) {
    sa.sin_addr.s_addr = htonl(INADDR_ANY);
  } else if (inet_pton(AF_INET, host.c_str(), &sa.sin_addr) != 1) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    int rc = getaddrinfo(host.c_str(), nullptr, &hints, &res);
    if (rc != 0 || res == nullptr) {
      return util::Error::Make("listen tcp4 " + std::string(addr) + ": lookup " + host + ": " +
                               gai_strerror(rc));
    }
    sa.sin_addr = reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr;
    freeaddrinfo(res);
  }

  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return Fail(addr, "socket", errno);
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // Must precede bind, as sockets can share a port only if each set the option beforehand.
  if (reuse_port && setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one) != 0) {
    // Saved because close may overwrite errno.
    int e = errno;
    close(fd);
    return Fail(addr, "setsockopt", e);
  }
  if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    int e = errno;
    close(fd);
    return Fail(addr, "bind", e);
  }
  if (listen(fd, SOMAXCONN) != 0) {
    int e = errno;
    close(fd);
    return Fail(addr, "listen", e);
  }
  return DescribeListener(fd, out);
}

}  // namespace http
