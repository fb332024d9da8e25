// Which connection string of a group the requests use: the first, in list order, whose
// server answers and is ready for queries. A request that finds its server gone or not
// ready reports it and the requests move to the next ready one at once. A background check
// probes every server a few times a second on a connection of its own with a short
// timeout: a server that does not answer within it counts as failed (the requests move on,
// and those in flight on it are cut), and the requests move back to an earlier server soon
// after it is ready again.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

#include "storage/mysql/connection.h"
#include "storage/mysql/pool.h"
#include "storage/observer.h"
#include "util/error.h"

namespace mysqlds {

class Failover {
 public:
  // The time between two rounds of the background check.
  static constexpr std::chrono::milliseconds kCheckPeriod{200};
  // The check's connect, read and write timeout, in seconds (the client counts seconds).
  static constexpr unsigned kProbeTimeoutSeconds = 1;

  // pools: the group's pools in list order (they outlive this object). Every server counts
  // as ready until a request, the start or the check finds otherwise.
  explicit Failover(std::vector<Pool*> pools);
  ~Failover();
  Failover(const Failover&) = delete;
  Failover& operator=(const Failover&) = delete;

  // The index of the connection string in use.
  size_t InUse() const { return in_use_.load(std::memory_order_relaxed); }
  bool Ready(size_t index) const { return ready_[index].load(std::memory_order_relaxed); }

  // Server index failed (why: the failure); its idle connections are closed. Requests move
  // to the first ready server.
  void ReportDown(size_t index, const util::Error& why);
  // The server to try after index failed: the one in use when that is another, else the
  // next in list order after index (wrapping round).
  size_t Next(size_t failed) const;

  // Starts the background check (once; one thread per server, so that a server that hangs
  // delays no other's check); StopWatch ends it and waits for it.
  void StartWatch();
  void StopWatch();

 private:
  void Watch(std::stop_token stop, size_t index);
  enum class Probed { kReady, kNotReady, kNoAnswer };
  // Whether server index answers and is ready, over the check's own connection to it.
  Probed Probe(size_t index);
  // Sets the in-use index to the first ready server (unchanged when none is ready) and logs
  // a change. Called with mu_ held.
  void Choose(const util::Error* why);

  std::vector<Pool*> pools_;
  std::unique_ptr<std::atomic<bool>[]> ready_;
  std::atomic<size_t> in_use_{0};
  const std::shared_ptr<storage::Observer> observer_ = storage::CurrentObserver();
  std::mutex mu_;  // serialises changes of ready_ and in_use_
  // The check's connection settings and connections, one per server; element i is used
  // only by the thread that watches server i.
  std::vector<Dsn> probe_dsns_;
  std::vector<std::unique_ptr<Connection>> probes_;
  std::mutex watch_mu_;
  std::condition_variable_any wake_;
  std::vector<std::jthread> watchers_;
};

}  // namespace mysqlds
