#include "integration/swagger_service.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>

namespace swagger_test {
namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

int FreePort() {
  asio::io_context io;
  tcp::acceptor a(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  return a.local_endpoint().port();
}

Service::Service(std::string server_toml, std::string more_toml) {
  char tmpl[] = "/tmp/orvane-swagger-XXXXXX";
  dir_ = mkdtemp(tmpl);
  port_ = FreePort();
  std::ofstream conf(dir_ + "/config.toml");
  conf << "[Server]\n"
       << "Addr = '127.0.0.1:" << port_ << "'\n"
       << "PreFork = false\n"
       << server_toml << "\n"
       << "[SonyFlake]\n"
       << "StartTime = '2023-01-01'\n"
       << "MachineId = 7\n"
       << more_toml;
}

Service::~Service() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    for (int i = 0; i < 100; ++i) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  std::error_code ec;
  if (std::getenv("ORVANE_KEEP_TEST_DIRS") == nullptr) std::filesystem::remove_all(dir_, ec);
}

std::string Service::Log() const {
  std::ifstream in(dir_ + "/service.log");
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool Service::Start(std::string* why) {
  pid_ = fork();
  if (pid_ == 0) {
    if (chdir(dir_.c_str()) != 0) _exit(127);
    FILE* log = std::freopen((dir_ + "/service.log").c_str(), "w", stdout);
    if (log != nullptr) dup2(fileno(stdout), STDERR_FILENO);
    execl(ORVANE_BINARY, ORVANE_BINARY, static_cast<char*>(nullptr));
    _exit(127);
  }
  // Readiness wait, not a timing check: the port is polled until it accepts.
  for (int i = 0; i < 600; ++i) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      placeholder_ = WIFEXITED(status) && WEXITSTATUS(status) == 0;
      *why = "the service ended (status " + std::to_string(WEXITSTATUS(status)) +
             ") before it listened; its output:\n" + Log();
      return false;
    }
    asio::io_context io;
    tcp::socket s(io);
    beast::error_code ec;
    s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_), ec);
    if (!ec) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  *why = "the service did not listen on port " + std::to_string(port_);
  return false;
}

std::optional<Reply> Service::Send(beast::http::verb method, const std::string& target,
                                   const Headers& headers) {
  std::vector<Reply> replies = Exchange({{method, target, headers}});
  if (replies.empty()) return std::nullopt;
  return std::move(replies.front());
}

std::vector<Reply> Service::Exchange(const std::vector<Request>& requests) {
  std::vector<Reply> replies;
  try {
    asio::io_context io;
    beast::tcp_stream stream(io);
    stream.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_));
    beast::flat_buffer buffer;
    for (const Request& r : requests) {
      beast::http::request<beast::http::string_body> req{r.method, r.target, 11};
      req.set(beast::http::field::host, "127.0.0.1:" + std::to_string(port_));
      for (const auto& [k, v] : r.headers) req.set(k, v);
      req.prepare_payload();
      beast::http::write(stream, req);
      beast::http::response_parser<beast::http::string_body> parser;
      parser.body_limit(64 << 20);
      parser.skip(r.method == beast::http::verb::head);
      beast::http::read(stream, buffer, parser);
      auto res = parser.release();
      Reply reply;
      reply.status = res.result_int();
      for (const auto& f : res) reply.headers.insert(f.name_string(), f.value());
      reply.body = std::move(res.body());
      replies.push_back(std::move(reply));
    }
    beast::error_code ec;
    stream.socket().shutdown(tcp::socket::shutdown_both, ec);
  } catch (const std::exception&) {
    replies.clear();
  }
  return replies;
}

}  // namespace swagger_test
