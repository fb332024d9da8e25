// The network side of App: one event loop per io thread (with several, each is bound to one
// processor), which also runs the coroutines of its connections' offloaded handlers, an
// acceptor that spreads new connections over them, the connection loop (Beast parser with
// the header and body limits, keep-alive, answers written in one piece), and the graceful
// shutdown.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "http/listener.h"
#include "util/error.h"

namespace http {

class App;
class Connection;
struct ListenOptions;

inline constexpr size_t kHeaderLimit = 4096;
inline constexpr uint64_t kBodyLimit = 4194304;
inline constexpr int64_t kMaxConnections = 262144;

class Server {
 public:
  Server(App& app, int io_threads);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  util::Error Bind(std::string_view addr, const ListenOptions& options);
  bool Bound() const { return listener_.fd >= 0; }
  const OpenedListener& Listener() const { return listener_; }
  // A new descriptor of the listening socket (before or after Start), -1 if none.
  int DupListener();
  // Starts the io threads and begins accepting.
  void Start(std::function<void(const util::Error&)> on_stopped);
  util::Error Wait();
  util::Error Shutdown(std::chrono::milliseconds timeout);

  App& app() { return app_; }
  bool Stopping() const { return stopping_.load(std::memory_order_relaxed); }

  // Bookkeeping of connections, on their own io thread.
  struct Shard {
    boost::asio::io_context ioc{1};
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work;
    std::thread thread;
    std::unordered_set<Connection*> connections;
    // Where lingering connections drop what clients still send (only this shard's thread
    // reads into it).
    std::vector<char> drain;
  };
  void Opened(Shard& shard, Connection* c);
  void Closed(Shard& shard, Connection* c);

 private:
  void Accept();
  void EndAccepting(const util::Error& err);
  void CloseIdle();
  void StopThreads();

  App& app_;
  int io_thread_count_;
  OpenedListener listener_;
  int listen_fd_ = -1;  // the listening descriptor, also after the acceptor took it
  std::vector<std::unique_ptr<Shard>> shards_;
  std::optional<boost::asio::ip::tcp::acceptor> acceptor_;
  size_t next_shard_ = 0;
  std::atomic<int64_t> open_{0};
  std::atomic<int64_t> peak_open_{0};  // the most open since the last trim of the heap
  std::atomic<bool> stopping_{false};
  bool started_ = false;

  std::mutex mu_;  // the state below and Wait's condition
  std::condition_variable cv_;
  bool accepting_done_ = false;
  util::Error accept_error_;
  std::function<void(const util::Error&)> on_stopped_;
};

}  // namespace http
