// The process's metrics: a shared-memory block (made by a single process or prefork master,
// inherited by each worker) and the observers that count into it: requests of the API
// server, the storage layer's pools and operations, issued identifiers, and the domain
// counters of the handlers. Made once when the admin listener is first configured and
// kept until the process ends, so that counters never go back.
#pragma once

#include <memory>
#include <string>

#include "admin/metric_block.h"
#include "http/observer.h"
#include "shm/shared_block.h"
#include "util/error.h"

namespace admin {

// The environment variable under which a prefork worker finds the block's descriptor.
inline constexpr const char* kMetricsFdEnv = "ORVANE_METRICS_FD";

class Metrics {
 public:
  // The process's metrics, or null while none were made.
  static Metrics* Current();
  // Makes them (once; later calls return the same): a prefork worker attaches the block
  // its master handed over (none when the master handed none), any other process creates
  // one. Installs the storage and identifier observers.
  static util::Error Enable(Metrics** out);

  MetricBlock& Block() const { return *block_; }
  // The descriptor to hand to prefork workers (under kMetricsFdEnv).
  int Fd() const { return shared_->Fd(); }
  // The observer to give an API server.
  std::shared_ptr<http::RequestObserver> RequestObserver() const { return requests_; }

  // This process's gauge slot and counter shard (one shard per thread).
  ProcessSlot& Own() const { return *own_; }
  Shard& ShardOfThisThread() const;
  // This thread's shard number (0 to kShards - 1).
  static size_t ShardIndex();

  ~Metrics();

 private:
  Metrics() = default;
  util::Error Claim();

  std::unique_ptr<shm::SharedBlock> shared_;
  MetricBlock* block_ = nullptr;
  ProcessSlot* own_ = nullptr;
  std::shared_ptr<http::RequestObserver> requests_;
};

// Counts of the handlers: location records stored (count every record of a batch) and bot
// types added. Nothing happens while no metrics exist.
void CountLocationRecordsStored(uint64_t n);
void CountBotTypeAdded();
// Location records deleted by the retention limit.
void CountLocationRecordsDeleted(uint64_t n);

}  // namespace admin
