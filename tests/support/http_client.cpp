#include "support/http_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <random>

namespace testsupport {

std::optional<std::string> HttpResponse::Header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (n.size() == name.size() && strncasecmp(n.data(), name.data(), n.size()) == 0) return v;
  }
  return std::nullopt;
}

HttpClient::~HttpClient() { Close(); }

void HttpClient::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  buffered_.clear();
}

bool HttpClient::Connect(int port) {
  Close();
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return false;
  timeval tv{20, 0};
  setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  int one = 1;
  setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    Close();
    return false;
  }
  return true;
}

bool HttpClient::Send(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool HttpClient::Fill() {
  char buf[65536];
  for (;;) {
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    buffered_.append(buf, static_cast<size_t>(n));
    return true;
  }
}

bool HttpClient::Read(HttpResponse* out, bool head_request) {
  partial_ = false;
  if (fd_ < 0) return false;
  size_t end;
  while ((end = buffered_.find("\r\n\r\n")) == std::string::npos) {
    if (!Fill()) {
      partial_ = !buffered_.empty();
      return false;
    }
  }
  std::string head = buffered_.substr(0, end);
  buffered_.erase(0, end + 4);
  *out = HttpResponse();
  size_t line_end = head.find("\r\n");
  std::string status_line = head.substr(0, line_end);
  // "HTTP/1.1 404 Not Found"
  if (status_line.size() < 12 || !status_line.starts_with("HTTP/1.")) return false;
  out->status = std::atoi(status_line.c_str() + 9);
  out->reason = status_line.size() > 13 ? status_line.substr(13) : "";
  size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
  while (pos < head.size()) {
    size_t e = head.find("\r\n", pos);
    if (e == std::string::npos) e = head.size();
    std::string line = head.substr(pos, e - pos);
    size_t colon = line.find(':');
    if (colon != std::string::npos) {
      std::string value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      out->headers.emplace_back(line.substr(0, colon), value);
    }
    pos = e + 2;
  }
  const bool no_body = head_request || out->status == 204 || out->status == 304;
  if (!no_body && out->Header("Transfer-Encoding") == "chunked") return ReadChunked(out);
  if (!no_body && !out->Header("Content-Length") && out->Header("Connection") == "close") {
    // The body ends with the connection.
    while (Fill()) {
    }
    out->body = std::move(buffered_);
    buffered_.clear();
    return true;
  }
  size_t length = 0;
  if (auto cl = out->Header("Content-Length")) length = std::strtoul(cl->c_str(), nullptr, 10);
  if (no_body) length = 0;
  while (buffered_.size() < length) {
    if (!Fill()) {
      partial_ = true;
      return false;
    }
  }
  out->body = buffered_.substr(0, length);
  buffered_.erase(0, length);
  return true;
}

bool HttpClient::WaitForBytes(size_t n) {
  while (buffered_.size() < n) {
    if (fd_ < 0 || !Fill()) return false;
  }
  return true;
}

bool HttpClient::ReadChunked(HttpResponse* out) {
  for (;;) {
    size_t line_end;
    while ((line_end = buffered_.find("\r\n")) == std::string::npos) {
      if (!Fill()) {
        partial_ = true;
        return false;
      }
    }
    const size_t size = std::strtoul(buffered_.c_str(), nullptr, 16);
    buffered_.erase(0, line_end + 2);
    if (size == 0) break;
    while (buffered_.size() < size + 2) {
      if (!Fill()) {
        partial_ = true;
        return false;
      }
    }
    if (buffered_.compare(size, 2, "\r\n") != 0) return false;
    out->body.append(buffered_, 0, size);
    buffered_.erase(0, size + 2);
    ++out->chunks;
  }
  // No trailers are expected: the last chunk ends with an empty line.
  while (buffered_.size() < 2) {
    if (!Fill()) {
      partial_ = true;
      return false;
    }
  }
  if (buffered_.compare(0, 2, "\r\n") != 0) return false;
  buffered_.erase(0, 2);
  out->complete_chunked = true;
  return true;
}

std::optional<HttpResponse> HttpClient::Request(std::string_view method, std::string_view target,
                                                const std::vector<std::string>& headers,
                                                std::string_view body) {
  if (!Send(BuildRequest(method, target, headers, body))) return std::nullopt;
  HttpResponse r;
  if (!Read(&r, method == "HEAD")) return std::nullopt;
  return r;
}

bool HttpClient::PeerClosed() {
  if (fd_ < 0) return true;
  if (!buffered_.empty()) return false;
  char c;
  for (;;) {
    ssize_t n = ::recv(fd_, &c, 1, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) return true;
    if (n < 0) return errno == ECONNRESET;  // a timeout is no close
    buffered_.push_back(c);
    return false;
  }
}

std::string BuildRequest(std::string_view method, std::string_view target,
                         const std::vector<std::string>& headers, std::string_view body) {
  std::string out;
  out.append(method).append(" ").append(target).append(" HTTP/1.1\r\nHost: 127.0.0.1\r\n");
  for (const auto& h : headers) out.append(h).append("\r\n");
  if (!body.empty())
    out.append("Content-Length: ").append(std::to_string(body.size())).append("\r\n");
  out.append("\r\n");
  out.append(body);
  return out;
}

std::optional<HttpResponse> Fetch(int port, std::string_view method, std::string_view target,
                                  const std::vector<std::string>& headers, std::string_view body) {
  HttpClient client;
  if (!client.Connect(port)) return std::nullopt;
  return client.Request(method, target, headers, body);
}

namespace {

// Binds a socket to port on 127.0.0.1 (0: one the system picks) and closes it again; the
// port it was bound to, or -1 when the bind failed.
int BindOnce(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sa.sin_port = htons(static_cast<uint16_t>(port));
  socklen_t len = sizeof sa;
  int bound = -1;
  if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) == 0) {
    bound = ntohs(sa.sin_port);
  }
  ::close(fd);
  return bound;
}

// The lowest local port the system gives outgoing connections.
int EphemeralLow() {
  std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
  int low = 0;
  return range >> low && low > 11000 ? low : 32768;
}

}  // namespace

int FreePort() {
  // Below the range of outgoing connections' local ports: a port the kernel hands out for
  // binding lies in that range, and a client connection of another test (the loads open
  // thousands) could take it before the service listens on it.
  thread_local std::mt19937 rng(std::random_device{}() ^ static_cast<unsigned>(getpid()));
  const int low = 10000, high = EphemeralLow();
  std::uniform_int_distribution<int> pick(low, high - 1);
  // The test cluster's nodes take ports from the same range, and a node stopped by a test
  // must find its ports free again.
  const char* galera = std::getenv("ORVANE_TEST_GALERA_PORTS");
  const int cluster = galera != nullptr ? std::atoi(galera) : -1;
  for (int i = 0; i < 200; ++i) {
    int port = pick(rng);
    if (cluster > 0 && port >= cluster && port < cluster + 12) continue;
    if (BindOnce(port) == port) return port;
  }
  return BindOnce(0);
}

}  // namespace testsupport
