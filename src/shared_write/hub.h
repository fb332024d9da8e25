// The writing end of a host's location writes: one worker listens on a local socket of its
// worker set, takes the writes that the other workers hand over, stores each in a coroutine
// of its own (so that they join its groups) and answers each on the connection it came on.
// Only processes of the same user may connect.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>

#include "shared_write/frames.h"
#include "util/error.h"

namespace shared_write {

// Stores a request's rows through db as its sender would have: a post on its own, a batch
// all or none.
util::Error StoreRequest(database::DataBase& db, const Request& request,
                         std::vector<database::StoreOutcome>* outcomes);

class Hub {
 public:
  // Stores one request's rows; sets one outcome per row.
  using Store = std::function<util::Error(const Request& request,
                                          std::vector<database::StoreOutcome>* outcomes)>;

  // Listens on the abstract local socket name and serves on a thread of its own.
  static util::Error Start(const std::string& name, Store store, std::unique_ptr<Hub>* out);
  ~Hub();
  Hub(const Hub&) = delete;
  Hub& operator=(const Hub&) = delete;

  // Takes no new connection, then waits until every connected worker has gone, or until
  // patience has passed, and ends the thread once no write is being stored (a store ends
  // within the database client's own time limits).
  void Stop(std::chrono::milliseconds patience);

 private:
  class Peer;
  explicit Hub(Store store);
  void Accept();
  void PeerGone();

  void StoreBegun();
  void StoreEnded();

  const Store store_;
  // Declared before the io_context, whose queued handlers still hold peers when it goes.
  std::mutex mu_;
  std::condition_variable idle_;
  int peers_ = 0;   // connections open; guarded by mu_
  int stores_ = 0;  // writes being stored; guarded by mu_
  boost::asio::io_context ioc_;
  boost::asio::local::stream_protocol::acceptor acceptor_{ioc_};
  std::thread thread_;
};

}  // namespace shared_write
