// A service process for the /swagger tests: the real binary started in a temporary
// directory with a config.toml on a free loopback port, and a small blocking HTTP client.
// Until the HTTP server serves, Start() reports that the binary does not answer.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

#include <boost/beast/http.hpp>

namespace swagger_test {

struct Reply {
  int status = 0;
  boost::beast::http::fields headers;
  std::string body;
  std::string Header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : std::string(it->value());
  }
  size_t Count(const std::string& name) const { return headers.count(name); }
};

class Service {
 public:
  // extra_toml is appended to the [Server] table (for example "EnableSwag = true\n").
  explicit Service(std::string server_toml, std::string more_toml = "");
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // Starts the binary and waits until its port accepts connections; false (with a reason)
  // when the process ends first or never listens.
  bool Start(std::string* why);
  // After a failed Start: the binary returned 0 without listening, as the placeholder entry
  // does in a build without the HTTP server (any other end is a failure to start).
  bool Placeholder() const { return placeholder_; }

  int port() const { return port_; }
  const std::string& dir() const { return dir_; }
  std::string Log() const;

  using Headers = std::vector<std::pair<std::string, std::string>>;
  struct Request {
    boost::beast::http::verb method;
    std::string target;
    Headers headers;
  };
  // One request on a fresh connection; nullopt when the exchange fails.
  std::optional<Reply> Send(boost::beast::http::verb method, const std::string& target,
                            const Headers& headers = {});
  // The requests one after another on one keep-alive connection; empty when it fails.
  std::vector<Reply> Exchange(const std::vector<Request>& requests);

 private:
  std::string dir_;
  int port_ = 0;
  pid_t pid_ = -1;
  bool placeholder_ = false;
};

// A TCP port on 127.0.0.1 that nothing listens on now.
int FreePort();

}  // namespace swagger_test
