// Test support: a small HTTP/1.1 client over a raw loopback socket. It sends bytes exactly
// as given and reads answers one at a time, so tests can check headers, keep-alive,
// pipelining and whether the server closed the connection.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testsupport {

struct HttpResponse {
  int status = 0;
  std::string reason;
  std::vector<std::pair<std::string, std::string>> headers;  // in the order received
  std::string body;
  // A chunked answer: the number of data chunks, and whether its last chunk arrived.
  size_t chunks = 0;
  bool complete_chunked = false;
  // The value of the first header of that name (matched without regard to case), or
  // nullopt when absent.
  std::optional<std::string> Header(std::string_view name) const;
};

class HttpClient {
 public:
  HttpClient() = default;
  ~HttpClient();
  HttpClient(HttpClient&& other) noexcept
      : fd_(std::exchange(other.fd_, -1)), buffered_(std::move(other.buffered_)) {}
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Connects to 127.0.0.1:port. Reads give up after 20 s so that a broken server fails a
  // test instead of hanging it.
  bool Connect(int port);
  bool Connected() const { return fd_ >= 0; }
  // Sends all bytes; false when the connection failed.
  bool Send(std::string_view bytes);
  // Reads one answer. head_request: the answer to a HEAD, which has no body whatever its
  // Content-Length says. A chunked body is decoded; one cut short fails the read (with
  // PartialAnswer true). Without a length, "Connection: close" reads to the end. False on end of
  // stream, a read error or an unparsable answer.
  bool Read(HttpResponse* out, bool head_request = false);
  // Whether the last Read that failed had received part of an answer (a broken answer
  // rather than a connection closed before answering).
  bool PartialAnswer() const { return partial_; }
  // Sends a request built from the parts (Host and Content-Length added) and reads its answer.
  std::optional<HttpResponse> Request(std::string_view method, std::string_view target,
                                      const std::vector<std::string>& headers = {},
                                      std::string_view body = {});
  // Waits until at least n bytes of answers have arrived (kept for Read); false when the
  // connection ended first.
  bool WaitForBytes(size_t n);
  // True when the server has closed the connection: a read meets end of stream (or a
  // reset) with no further bytes.
  bool PeerClosed();
  void Close();

 private:
  bool Fill();  // reads more bytes into buffered_
  bool ReadChunked(HttpResponse* out);
  int fd_ = -1;
  std::string buffered_;
  bool partial_ = false;
};

// A request in wire form: request line, Host, the given headers, Content-Length when a
// body is given, and the body.
std::string BuildRequest(std::string_view method, std::string_view target,
                         const std::vector<std::string>& headers = {}, std::string_view body = {});

// One request on a fresh connection.
std::optional<HttpResponse> Fetch(int port, std::string_view method, std::string_view target,
                                  const std::vector<std::string>& headers = {},
                                  std::string_view body = {});

// A TCP port on 127.0.0.1 that was free a moment ago.
int FreePort();

}  // namespace testsupport
