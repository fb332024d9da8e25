/*
 * Hands this process's location writes to the hub over one local connection and blocks each caller
 * until its answer comes or is given up. Store queues a frame and registers a Pending under mu_;
 * the io thread sends the queue, matches answers by id and wakes the callers. A connection that
 * fails is retried until the client is destroyed, and meanwhile Store returns false at once.
 * Store's return value tells two cases apart: false means the write was not sent and may be stored
 * another way, true means *result holds the answer or an error for an unknown outcome.
 */
#include "shared_write/relay_client.h"

#include <algorithm>

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

namespace shared_write {
namespace {
namespace asio = boost::asio;
using boost::system::error_code;

// How soon a lost or refused connection is tried again.
constexpr std::chrono::milliseconds kRetryAfter{50};
}  // namespace

RelayClient::RelayClient(std::string name, std::chrono::milliseconds patience)
    : name_(std::move(name)), patience_(patience) {
  // The first connection attempt and sweep are set up before the thread starts, so that run()
  // finds work and nothing else touches the socket or timers yet.
  Connect();
  Sweep();
  thread_ = std::thread([this] { ioc_.run(); });
}

RelayClient::~RelayClient() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  // Posted because the socket and the timers belong to the io thread while it runs.
  asio::post(ioc_, [this] {
    error_code ignored;
    retry_.cancel();
    sweep_.cancel();
    socket_.close(ignored);
  });
  thread_.join();
  Lost();
}

bool RelayClient::Connected() const {
  std::lock_guard lock(mu_);
  return connected_;
}

bool RelayClient::Store(std::span<const model::LocationRecord> rows, bool batch,
                        std::vector<database::StoreOutcome>* outcomes, util::Error* result) {
  // Written before the lock is taken, so that a large batch holds up no other write.
  const uint64_t id = next_id_.fetch_add(1, std::memory_order_relaxed);
  std::string frame;
  AppendRequest(id, batch, rows, &frame);
  Pending pending;
  std::unique_lock lock(mu_);
  if (!connected_) return false;
  // The frame, its id and the Pending are entered under one lock, so Flush and Lost never see one
  // without the others.
  out_ += frame;
  out_ids_.push_back(id);
  pending.since = std::chrono::steady_clock::now();
  // pending_ points at an object on this caller's stack. Whoever sets done must also remove the
  // entry before releasing mu_, or the map would keep a dangling pointer.
  pending_.emplace(id, &pending);
  // sending_ stays true from here until Flush finds the queue empty or the connection is lost, so
  // at most one chain of writes runs; later callers only add to out_.
  if (!sending_) {
    sending_ = true;
    asio::post(ioc_, [this] { Flush(); });
  }
  while (!pending.done) pending.wake.Park(lock);
  if (pending.unsent) return false;
  *result = std::move(pending.answer.result);
  *outcomes = std::move(pending.answer.outcomes);
  // Gives the caller one outcome per row even when the write failed and no answer filled them.
  outcomes->resize(rows.size());
  return true;
}

void RelayClient::Connect() {
  asio::local::stream_protocol::endpoint endpoint(AbstractSocketPath(name_));
  socket_.async_connect(endpoint, [this](const error_code& ec) {
    if (ec) {
      error_code ignored;
      socket_.close(ignored);
      // Aborted means that the socket was closed under the attempt, as the destructor does, so
      // there is no retry.
      if (ec == asio::error::operation_aborted) return;
      {
        std::lock_guard lock(mu_);
        if (stopping_) return;
      }
      retry_.expires_after(kRetryAfter);
      retry_.async_wait([this](const error_code& e) {
        if (!e) Connect();
      });
      return;
    }
    {
      std::lock_guard lock(mu_);
      if (stopping_) return;
      connected_ = true;
    }
    // Half a frame left from the old connection would shift every frame of the new one.
    in_.Clear();
    Read();
  });
}

void RelayClient::Read() {
  const std::span<char> space = in_.Space();
  socket_.async_read_some(asio::buffer(space.data(), space.size()),
                          [this](const error_code& ec, size_t n) {
                            if (ec) return Lost();
                            bool malformed = false;
                            const bool whole = in_.Arrived(n, [&](std::string_view body) {
                              Answer answer;
                              if (!ReadAnswer(body, &answer)) {
                                malformed = true;
                                return;
                              }
                              // Taken per answer, not around the whole read, so parsing does not
                              // hold up callers of Store.
                              std::lock_guard lock(mu_);
                              auto it = pending_.find(answer.id);
                              if (it == pending_.end())
                                return;  // answered late: its write has failed already
                              it->second->answer = std::move(answer);
                              it->second->done = true;
                              it->second->wake.Wake();
                              pending_.erase(it);
                            });
                            if (!whole || malformed) return Lost();
                            Read();
                          });
}

void RelayClient::Flush() {
  {
    std::lock_guard lock(mu_);
    if (out_.empty() || !connected_) {
      sending_ = false;
      return;
    }
    sending_buffer_.clear();
    sending_buffer_.swap(out_);
    // From here these writes count as sent, since part of them may reach the hub even if
    // async_write fails. Lost marks only ids still in this list as unsent.
    out_ids_.clear();
  }
  asio::async_write(socket_, asio::buffer(sending_buffer_), [this](const error_code& ec, size_t) {
    if (ec) return Lost();
    Flush();
  });
}

void RelayClient::Sweep() {
  // Sweeping four times per patience means a write fails a little after its limit: with a patience
  // of 2 s a sweep comes every 500 ms, so the caller waits roughly 2 to 2.5 s. The 10 ms floor
  // keeps a tiny patience from spinning the thread.
  sweep_.expires_after(std::max(patience_ / 4, std::chrono::milliseconds(10)));
  sweep_.async_wait([this](const error_code& ec) {
    if (ec) return;
    const auto now = std::chrono::steady_clock::now();
    {
      std::lock_guard lock(mu_);
      for (auto it = pending_.begin(); it != pending_.end();) {
        Pending* p = it->second;
        if (now - p->since <= patience_) {
          ++it;
          continue;
        }
        // The hub may still store it: its outcome is unknown, like that of a lost answer.
        p->answer.result = util::Error::Make(kAnswerLate);
        p->done = true;
        p->wake.Wake();
        it = pending_.erase(it);
      }
    }
    Sweep();
  });
}

void RelayClient::Lost() {
  bool closing = false;
  {
    std::lock_guard lock(mu_);
    closing = stopping_;
    // A broken connection can fail both the read and the write, and each handler calls this. The
    // second call finds nothing to do and must not close the socket or set the timer again.
    if (!connected_ && pending_.empty()) return;
    connected_ = false;
    sending_ = false;
    // What never went out may go another way; what did has an unknown outcome.
    for (uint64_t id : out_ids_) {
      // An id may have no entry left, because Sweep gives up on writes that are still queued too.
      if (auto it = pending_.find(id); it != pending_.end()) it->second->unsent = true;
    }
    out_.clear();
    out_ids_.clear();
    for (auto& [id, p] : pending_) {
      // An unsent write needs no error text: Store returns false for it without looking at the
      // answer.
      if (!p->unsent) p->answer.result = util::Error::Make(kAnswerLost);
      p->done = true;
      p->wake.Wake();
    }
    pending_.clear();
  }
  error_code ignored;
  socket_.close(ignored);
  if (closing) return;
  retry_.expires_after(kRetryAfter);
  retry_.async_wait([this](const error_code& e) {
    if (!e) Connect();
  });
}

}  // namespace shared_write
