// Which connection string of a group the requests use: the first, in list order, whose
// server answers and is ready for queries. A request that finds its server gone or not
// ready reports it and the requests move to the next ready one at once; a background check
// probes the other servers a few times a second, so that the requests move back to an
// earlier one soon after it is ready again.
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

  // Starts the background check (once); StopWatch ends it and waits for it.
  void StartWatch();
  void StopWatch();

 private:
  void Watch(std::stop_token stop);
  // Whether server index answers and is ready, over the check's own connection to it.
  bool Probe(size_t index);
  // Sets the in-use index to the first ready server (unchanged when none is ready) and logs
  // a change. Called with mu_ held.
  void Choose(const util::Error* why);

  std::vector<Pool*> pools_;
  std::unique_ptr<std::atomic<bool>[]> ready_;
  std::atomic<size_t> in_use_{0};
  const std::shared_ptr<storage::Observer> observer_ = storage::CurrentObserver();
  std::mutex mu_;  // serialises changes of ready_ and in_use_
  // The check's connections, one per server, used only by the check's thread.
  std::vector<std::unique_ptr<Connection>> probes_;
  std::mutex watch_mu_;
  std::condition_variable_any wake_;
  std::jthread watcher_;
};

}  // namespace mysqlds
