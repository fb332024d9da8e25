// The background deletion of location reports older than the retention limit. One thread
// per runner: a run starts shortly after the runner is started or its limit changes, then
// again every interval. A run takes the lease that lets one process among all that share
// the database delete (a run that finds it held by another leaves the work to that one),
// deletes in batches of at most kBatchRows with a pause after each, so that posts and reads
// never wait for more than one batch, gives the lease up and logs one line with the count
// and the cut-off.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include <absl/time/clock.h>
#include <absl/time/time.h>

#include "storage/database.h"
#include "util/error.h"

namespace retention {

inline constexpr size_t kBatchRows = 1000;

struct Timing {
  // From the start (or a change of the limit) to the first run.
  std::chrono::milliseconds first_delay{std::chrono::seconds(5)};
  // Between the starts of two runs.
  std::chrono::milliseconds interval{std::chrono::hours(1)};
  // The pause after a batch: at least min_pause, else the batch's own duration times
  // pause_factor (the database then serves others at least that long).
  std::chrono::milliseconds min_pause{200};
  int pause_factor = 2;
  // How long the lease lasts without a renewal (every batch renews it).
  std::chrono::seconds lease_ttl{60};
  // Batches that failed are tried this many times more before the run ends.
  int batch_retries = 3;
};

class Runner {
 public:
  // Hands the data source to use to a step (database::Exec in the service).
  using Access = std::function<util::Error(const std::function<util::Error(database::DataBase&)>&)>;
  using Clock = std::function<absl::Time()>;

  explicit Runner(Access access, Timing timing = {}, Clock clock = absl::Now);
  ~Runner();
  Runner(const Runner&) = delete;
  Runner& operator=(const Runner&) = delete;

  // Sets the limit in days. Above 0 the thread runs (started when it was not), and a new
  // limit is applied by a run within first_delay; 0 stops it.
  void Configure(int64_t days);
  // Ends the thread after the batch in progress, if any.
  void Stop();

  // The lease holder's name: host, process and a random part.
  const std::string& Holder() const { return holder_; }

 private:
  void Loop();
  void RunOnce(int64_t days);
  // Deletes batch after batch; the count. Ends early when stopped or the lease is lost.
  util::Error DeleteAll(database::DataBase& db, const std::string& cutoff, uint64_t* total);
  // Waits for pause or a stop; false when stopped.
  bool Pause(std::chrono::milliseconds pause);

  const Access access_;
  const Timing timing_;
  const Clock clock_;
  const std::string holder_;

  std::mutex mu_;
  std::condition_variable wake_;
  int64_t days_ = 0;
  bool stop_ = false;
  std::chrono::steady_clock::time_point next_run_;
  std::thread thread_;
};

}  // namespace retention
