#include "http/server.h"

#include <fcntl.h>
#include <malloc.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <future>

#include "http/app.h"
#include "http/connection.h"
#include "http/processor_binding.h"

namespace http {
namespace asio = boost::asio;
using boost::system::error_code;

namespace {

// Many keep-alive clients need many descriptors: take the whole hard limit.
void RaiseDescriptorLimit() {
  static std::once_flag once;
  std::call_once(once, [] {
    rlimit rl{};
    if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < rl.rlim_max) {
      rl.rlim_cur = rl.rlim_max;
      setrlimit(RLIMIT_NOFILE, &rl);
    }
  });
}

// Accept failures that pass (descriptor or memory shortage, a client gone before accept).
bool TransientAcceptError(const error_code& ec) {
  int v = ec.value();
  return ec.category() == boost::system::system_category() &&
         (v == EMFILE || v == ENFILE || v == ENOBUFS || v == ENOMEM || v == ECONNABORTED ||
          v == EPROTO || v == EINTR || v == EAGAIN);
}

// The heap is trimmed when at least this many connections have closed since the peak and
// at most half of the peak is left open (see Closed).
constexpr int64_t kTrimAfterClosing = 256;

}  // namespace

Server::Server(App& app, int io_threads) : app_(app), io_thread_count_(io_threads) {
  RaiseDescriptorLimit();
}

Server::~Server() {
  stopping_ = true;
  if (!started_) {
    if (listener_.fd >= 0) ::close(listener_.fd);
    return;
  }
  if (acceptor_) {
    std::promise<void> closed;
    asio::post(shards_[0]->ioc, [this, &closed] {
      error_code ec;
      acceptor_->close(ec);
      closed.set_value();
    });
    if (shards_[0]->thread.joinable()) closed.get_future().wait();
  }
  StopThreads();
}

util::Error Server::Bind(std::string_view addr, const ListenOptions& options) {
  if (options.adopt_fd >= 0) return DescribeListener(options.adopt_fd, &listener_);
  util::Error err = OpenListener(addr, options.prefork_worker, &listener_);
  if (err) {
    listener_ = OpenedListener();
    return util::Error::Make((options.prefork_worker ? "prefork: " : "failed to listen: ") +
                             err.Text());
  }
  return {};
}

void Server::Start(std::function<void(const util::Error&)> on_stopped) {
  on_stopped_ = std::move(on_stopped);
  int n = std::max(1, io_thread_count_);
  std::vector<int> processors;
  for (int i = 0; i < n; ++i) {
    auto shard = std::make_unique<Shard>();
    shard->work.emplace(shard->ioc.get_executor());
    // One loop uses the processors the process may use; several are spread over them.
    processors.push_back(n > 1 ? UsableProcessorAt(i) : -1);
    shards_.push_back(std::move(shard));
  }
  acceptor_.emplace(shards_[0]->ioc);
  error_code ec;
  acceptor_->assign(asio::ip::tcp::v4(), listener_.fd, ec);
  listen_fd_ = listener_.fd;  // the acceptor owns it now
  listener_.fd = -1;
  started_ = true;
  for (size_t i = 0; i < shards_.size(); ++i) {
    Shard* s = shards_[i].get();
    s->thread = std::thread([s, processor = processors[i]] {
      BindThisThreadTo(processor);
      s->ioc.run();
    });
  }
  if (ec) {
    EndAccepting(util::Error::Make("failed to listen: " + ec.message()));
    return;
  }
  asio::post(shards_[0]->ioc, [this] { Accept(); });
}

void Server::Accept() {
  Shard& target = *shards_[next_shard_];
  next_shard_ = (next_shard_ + 1) % shards_.size();
  acceptor_->async_accept(target.ioc, [this, &target](error_code ec, asio::ip::tcp::socket socket) {
    if (ec) {
      if (stopping_ || ec == asio::error::operation_aborted) return EndAccepting({});
      if (TransientAcceptError(ec)) {
        auto timer = std::make_shared<asio::steady_timer>(shards_[0]->ioc);
        timer->expires_after(std::chrono::milliseconds(10));
        timer->async_wait([this, timer](error_code) {
          if (!stopping_) Accept();
        });
        return;
      }
      return EndAccepting(util::Error::Make("accept: " + ec.message()));
    }
    if (open_.load(std::memory_order_relaxed) >= kMaxConnections) {
      error_code ignored;
      socket.close(ignored);
    } else {
      error_code ignored;
      socket.set_option(asio::ip::tcp::no_delay(true), ignored);
      // Counted from here, for Shutdown.
      int64_t open = open_.fetch_add(1, std::memory_order_relaxed) + 1;
      if (open > peak_open_.load(std::memory_order_relaxed)) {
        peak_open_.store(open, std::memory_order_relaxed);
      }
      asio::post(target.ioc, [this, &target, s = std::move(socket)]() mutable {
        std::make_shared<Connection>(*this, target, std::move(s))->Start();
      });
    }
    Accept();
  });
}

void Server::EndAccepting(const util::Error& err) {
  std::function<void(const util::Error&)> callback;
  {
    std::lock_guard lock(mu_);
    if (accepting_done_) return;
    accepting_done_ = true;
    accept_error_ = err;
    callback = std::move(on_stopped_);
  }
  cv_.notify_all();
  if (callback) callback(err);
}

util::Error Server::Wait() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [this] { return accepting_done_; });
  return accept_error_;
}

int Server::DupListener() {
  int fd = listener_.fd >= 0 ? listener_.fd : (stopping_ ? -1 : listen_fd_);
  if (fd < 0) return -1;
  return fcntl(fd, F_DUPFD_CLOEXEC, 0);
}

void Server::Opened(Shard& shard, Connection* c) { shard.connections.insert(c); }

void Server::Closed(Shard& shard, Connection* c) {
  shard.connections.erase(c);
  int64_t open = open_.fetch_sub(1, std::memory_order_relaxed) - 1;
  // After a wave of connections has gone (slow clients ended by the read time limit, say),
  // their memory goes back to the system: glibc keeps many small freed blocks resident
  // otherwise. The peak then starts again from what is left, so a wave is trimmed a few
  // times as it ebbs.
  int64_t peak = peak_open_.load(std::memory_order_relaxed);
  if (peak - open >= kTrimAfterClosing && open * 2 <= peak &&
      peak_open_.compare_exchange_strong(peak, open, std::memory_order_relaxed)) {
    malloc_trim(0);
  }
}

void Server::CloseIdle() {
  for (auto& shard : shards_) {
    Shard* s = shard.get();
    asio::post(s->ioc, [s] {
      std::vector<Connection*> idle;
      for (Connection* c : s->connections) {
        if (c->Idle()) idle.push_back(c);
      }
      for (Connection* c : idle) c->CloseIdle();
    });
  }
}

void Server::StopThreads() {
  for (auto& shard : shards_) {
    shard->work.reset();
    shard->ioc.stop();
  }
  for (auto& shard : shards_) {
    if (shard->thread.joinable()) shard->thread.join();
  }
}

util::Error Server::Shutdown(std::chrono::milliseconds timeout) {
  if (!started_) {
    stopping_ = true;
    if (listener_.fd >= 0) {
      ::close(listener_.fd);
      listener_.fd = -1;
    }
    return {};
  }
  if (!stopping_.exchange(true)) {
    asio::post(shards_[0]->ioc, [this] {
      error_code ec;
      acceptor_->close(ec);
      EndAccepting({});
    });
  }
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    CloseIdle();
    auto tick_end =
        std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(100));
    while (open_.load() > 0 && std::chrono::steady_clock::now() < tick_end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (open_.load() == 0) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      return util::Error::Make("context deadline exceeded");
    }
  }
  // The acceptor is closed on the first io thread: its loop must have run that before it
  // stops, or Wait would never return.
  {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return accepting_done_; });
  }
  StopThreads();
  return {};
}

}  // namespace http
