/*
 * Sets up the metrics of a process and feeds them from events elsewhere in the program. Enable
 * creates or attaches the shared block, claims a gauge slot, installs the observers and publishes
 * the object last, after which Current returns it. Events then take one of two paths: gauges go to
 * the process's own slot, counters and histograms to the shard of the calling thread. Series
 * indexes come from the block's key tables, and an event whose key finds no room is left
 * uncounted.
 */
#include "admin/metrics.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>

#include "http/methods.h"
#include "http/prefork.h"
#include "storage/observer.h"
#include "util/sonyflake.h"

namespace admin {
namespace {

// Null until Enable has succeeded. The release store and acquire load make sure that a reader who
// sees the pointer also sees the finished object.
std::atomic<Metrics*> current{nullptr};

// A negative duration becomes 0, since the cast would otherwise wrap it to a huge count.
uint64_t Nanos(std::chrono::nanoseconds d) {
  return d.count() > 0 ? static_cast<uint64_t>(d.count()) : 0;
}

class RequestCounter final : public http::RequestObserver {
 public:
  explicit RequestCounter(const Metrics& m) : m_(m) {}
  void Started() override {
    m_.Own().in_flight[Metrics::ShardIndex()].value.fetch_add(1, std::memory_order_relaxed);
  }
  void Finished(const http::RequestRecord& r) override {
    // Runs before the series lookup, so the gauge goes down even when the key table is full. The
    // cell may differ from the one Started raised; InFlight sums them.
    m_.Own().in_flight[Metrics::ShardIndex()].value.fetch_sub(1, std::memory_order_relaxed);
    int method = http::MethodIndex(r.method);
    // Values outside the range share the key 0 (a status of 1200 is entered as 0), which bounds
    // the number of series and keeps the casts to 16 bits below lossless.
    int status = r.status >= 0 && r.status <= 999 ? r.status : 0;
    int code = r.envelope_code > 0 && r.envelope_code <= 999 ? r.envelope_code : 0;
    int series = m_.Block().FindOrAddRequest(
        r.route, method < 0 ? kOtherMethod : static_cast<uint8_t>(method),
        static_cast<uint16_t>(status), static_cast<uint16_t>(code));
    if (series >= 0) m_.ShardOfThisThread().requests[series].Observe(Nanos(r.duration));
  }

 private:
  const Metrics& m_;
};

class StorageCounter final : public storage::Observer {
 public:
  explicit StorageCounter(const Metrics& m) : m_(m) {}
  void ConnectionsOpen(int delta) override {
    m_.Own().pool_open.fetch_add(delta, std::memory_order_relaxed);
  }
  void ConnectionsInUse(int delta) override {
    m_.Own().pool_in_use.fetch_add(delta, std::memory_order_relaxed);
  }
  void PoolWaited(std::chrono::nanoseconds waited) override {
    Shard& s = m_.ShardOfThisThread();
    s.pool_waits.fetch_add(1, std::memory_order_relaxed);
    s.pool_wait_nanos.fetch_add(Nanos(waited), std::memory_order_relaxed);
  }
  void OperationDone(std::string_view operation, std::chrono::nanoseconds took,
                     bool failed) override {
    int series = m_.Block().FindOrAddOperation(operation);
    // With a full table neither the duration nor the failure is counted.
    if (series < 0) return;
    Shard& s = m_.ShardOfThisThread();
    s.operations[series].Observe(Nanos(took));
    if (failed) s.operation_errors[series].fetch_add(1, std::memory_order_relaxed);
  }
  void LocationGroupWritten(size_t rows) override {
    Shard& s = m_.ShardOfThisThread();
    // Ends at the first bound that is not below rows: 5 rows pass 1, 2 and 4 and land in bucket 3
    // (bound 8), 100 rows pass every bound and land in bucket 7.
    size_t bucket = 0;
    while (bucket < kGroupRowsBounds.size() && rows > kGroupRowsBounds[bucket]) ++bucket;
    s.group_rows_buckets[bucket].fetch_add(1, std::memory_order_relaxed);
    s.group_rows_sum.fetch_add(rows, std::memory_order_relaxed);
  }
  void ServerInUse(size_t index) override {
    m_.Own().server_in_use.store(static_cast<int32_t>(index) + 1, std::memory_order_relaxed);
  }

 private:
  const Metrics& m_;
};

class IdCounter final : public sonyflake::Observer {
 public:
  explicit IdCounter(const Metrics& m) : m_(m) {}
  void Issued() override {
    m_.ShardOfThisThread().ids_issued.fetch_add(1, std::memory_order_relaxed);
  }
  void WaitedForNextUnit() override {
    m_.ShardOfThisThread().id_unit_waits.fetch_add(1, std::memory_order_relaxed);
  }

 private:
  const Metrics& m_;
};

// Signal 0 delivers nothing and just tests whether the process exists; EPERM means it does but
// belongs to another user. The check for pid > 0 comes first because kill takes 0 and negative
// numbers as groups of processes.
bool Alive(int32_t pid) { return pid > 0 && (kill(pid, 0) == 0 || errno == EPERM); }

}  // namespace

Metrics* Metrics::Current() { return current.load(std::memory_order_acquire); }

util::Error Metrics::Enable(Metrics** out) {
  static std::mutex mu;
  // Held for the whole set-up, so two first callers cannot both make a block; the second finds the
  // first one's object.
  std::lock_guard lock(mu);
  if (Metrics* m = Current()) {
    *out = m;
    return {};
  }
  *out = nullptr;
  std::unique_ptr<Metrics> m(new Metrics());
  util::Error err;
  if (http::prefork::IsChild()) {
    // Success with *out left null: a worker without a handed-over block runs without metrics, and
    // callers must check the pointer as well as the error.
    if (std::getenv(kMetricsFdEnv) == nullptr) return {};
    err = shm::SharedBlock::AttachFromEnv(kMetricsFdEnv, sizeof(MetricBlock), &m->shared_);
  } else {
    err = shm::SharedBlock::Create("orvane-metrics", sizeof(MetricBlock), &m->shared_);
  }
  if (err) return err;
  m->block_ = m->shared_->As<MetricBlock>();
  // Must come before the observers are installed, because they write through own_, which Claim
  // sets.
  if (util::Error claimed = m->Claim()) return claimed;
  // The counter keeps a reference to *m. It stays valid because release() below gives up ownership
  // without moving the object.
  m->requests_ = std::make_shared<RequestCounter>(*m);
  // Lives until the process ends: threads may count until the very last moment.
  Metrics* made = m.release();
  storage::SetObserver(std::make_shared<StorageCounter>(*made));
  sonyflake::SetObserver(std::make_shared<IdCounter>(*made));
  current.store(made, std::memory_order_release);
  *out = made;
  return {};
}

// A slot's pid goes from 0 or a dead process's pid to -1 while it is being reset, and then to the
// new owner's pid. Slots at -1 or with a living owner are passed over.
util::Error Metrics::Claim() {
  int32_t pid = static_cast<int32_t>(getpid());
  for (ProcessSlot& slot : block_->processes) {
    int32_t owner = slot.pid.load(std::memory_order_acquire);
    if (owner == -1 || (owner != 0 && Alive(owner))) continue;
    // Fails when another process took the slot after the load above; the search then moves on to
    // the next slot.
    if (!slot.pid.compare_exchange_strong(owner, -1, std::memory_order_acq_rel)) continue;
    // Taken over: what the gone process left in it is dropped.
    slot.has_id_generator.store(0);
    for (InFlightCell& cell : slot.in_flight) cell.value.store(0);
    slot.pool_open.store(0);
    slot.pool_in_use.store(0);
    // Stored last with release, so that whoever sees the new pid does not see the old gauges reset
    // above.
    slot.pid.store(pid, std::memory_order_release);
    own_ = &slot;
    return {};
  }
  return util::Error::Make("metrics: no free process slot");
}

Metrics::~Metrics() = default;

// The number is picked at a thread's first call and then kept. In the worker with index 2, with
// next at 0, the first thread gets (0 + 10) % 16 = 10 and the second 11. Beyond 16 threads shards
// are shared, which costs speed but no counts.
size_t Metrics::ShardIndex() {
  static std::atomic<unsigned> next{0};
  // Workers start at different shards, so that their first threads do not share one.
  thread_local size_t index = (next.fetch_add(1, std::memory_order_relaxed) +
                               static_cast<unsigned>(http::prefork::WorkerIndex()) * 5u) %
                              kShards;
  return index;
}

Shard& Metrics::ShardOfThisThread() const { return block_->shards[ShardIndex()]; }

// Looks the metrics up at each call, so handlers need no reference to them and can call this
// whether or not Enable has run.
void CountLocationRecordsStored(uint64_t n) {
  if (Metrics* m = Metrics::Current()) {
    m->ShardOfThisThread().location_records_stored.fetch_add(n, std::memory_order_relaxed);
  }
}

void CountLocationRecordsDeleted(uint64_t n) {
  if (Metrics* m = Metrics::Current()) {
    m->ShardOfThisThread().location_records_deleted.fetch_add(n, std::memory_order_relaxed);
  }
}

void CountBotTypeAdded() {
  if (Metrics* m = Metrics::Current()) {
    m->ShardOfThisThread().bot_types_added.fetch_add(1, std::memory_order_relaxed);
  }
}

}  // namespace admin
