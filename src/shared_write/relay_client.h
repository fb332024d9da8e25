// The handing end of a host's location writes: a worker that does not write them itself
// sends each to the hub of its worker set over one local connection and waits for the
// answer. While it is not connected (the hub is not up yet, or has gone) it hands nothing
// over, and the worker writes itself; a write handed over whose answer never comes has an
// unknown outcome and fails, never sent again.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/steady_timer.hpp>

#include "coro/waiter.h"
#include "shared_write/frames.h"
#include "storage/location_relay.h"

namespace shared_write {

// The error of a write whose answer was lost with the connection to the hub.
inline constexpr const char* kAnswerLost = "[定位记录] 与写入进程的连接中断, 写入结果未知";
// The error of a write the hub did not answer within the patience (a hub that hangs).
inline constexpr const char* kAnswerLate = "[定位记录] 写入进程未在时限内答复, 写入结果未知";
// How long a write handed over waits for its answer: longer than any store of the hub takes
// while its server answers at all.
inline constexpr std::chrono::milliseconds kAnswerPatience{30000};

class RelayClient final : public database::LocationRelay {
 public:
  // Connects to the hub's abstract local socket name in the background, again whenever the
  // connection ends.
  explicit RelayClient(std::string name, std::chrono::milliseconds patience = kAnswerPatience);
  ~RelayClient() override;
  RelayClient(const RelayClient&) = delete;
  RelayClient& operator=(const RelayClient&) = delete;

  bool Store(std::span<const model::LocationRecord> rows, bool batch,
             std::vector<database::StoreOutcome>* outcomes, util::Error* result) override;

  // Whether writes are handed over now (for tests).
  bool Connected() const;

 private:
  struct Pending {
    coro::Waiter wake;
    bool done = false;
    bool unsent = false;  // the connection ended before the request went out
    std::chrono::steady_clock::time_point since;  // when it was handed over
    Answer answer;
  };

  void Connect();
  void Read();
  void Flush();
  // The connection ended: every write waiting for its answer fails; a new one is tried soon.
  void Lost();
  // Fails the writes that have waited longer than the patience, and looks again later.
  void Sweep();

  const std::string name_;
  const std::chrono::milliseconds patience_;
  std::atomic<uint64_t> next_id_{1};
  mutable std::mutex mu_;  // guards the members below up to ioc_
  bool connected_ = false;
  bool sending_ = false;   // a flush is queued or a write is in progress
  bool stopping_ = false;  // no new connection once set
  std::unordered_map<uint64_t, Pending*> pending_;
  std::string out_;                // requests not yet being written
  std::vector<uint64_t> out_ids_;  // their identifiers
  boost::asio::io_context ioc_;
  boost::asio::local::stream_protocol::socket socket_{ioc_};
  boost::asio::steady_timer retry_{ioc_};
  boost::asio::steady_timer sweep_{ioc_};
  std::string sending_buffer_;
  FrameBuffer in_;
  std::thread thread_;
};

}  // namespace shared_write
