// The layout of the metrics in one shared-memory block, so that a prefork master can sum
// what its workers count: series keys (route pattern, method, status, envelope code;
// operation names)
// entered once by whichever process meets them first, counter values spread over shards
// (each thread adds to one shard, so that threads and processes seldom write the same cache
// line), and one slot per process for its gauges. Only atomics and plain bytes: the block
// is mapped at a different address in every process.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace admin {

// Upper bounds of the latency histograms, in seconds (the +Inf bucket comes after them).
inline constexpr std::array<double, 16> kLatencyBounds = {
    0.0001, 0.00025, 0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025,
    0.05,   0.1,     0.25,   0.5,   1,      2.5,   5,    10};

// Upper bounds of the rows-per-group histogram of location writes.
inline constexpr std::array<uint64_t, 7> kGroupRowsBounds = {1, 2, 4, 8, 16, 32, 64};

inline constexpr size_t kRequestSeries = 256;
inline constexpr size_t kOperationSeries = 32;
inline constexpr size_t kShards = 16;
inline constexpr size_t kProcessSlots = 256;
inline constexpr size_t kRouteBytes = 96;
inline constexpr size_t kOperationBytes = 32;
// The method index of a method outside the nine the router knows.
inline constexpr uint8_t kOtherMethod = 9;

// Bucket counts are per bucket (not cumulative); the last one counts what lies above
// every bound.
struct Histogram {
  std::atomic<uint64_t> count;
  std::atomic<uint64_t> sum_nanos;
  std::array<std::atomic<uint64_t>, kLatencyBounds.size() + 1> buckets;

  void Observe(uint64_t nanos);
};

// A key slot: state 0 free, 1 being written, 2 ready (its other members then stay fixed).
struct RequestKey {
  std::atomic<uint32_t> state;
  uint32_t hash;
  uint16_t status;
  uint16_t code;  // the envelope's code; 0 for answers without one
  uint8_t method;
  char route[kRouteBytes];  // NUL-terminated; empty for "unmatched"
};

struct OperationKey {
  std::atomic<uint32_t> state;
  uint32_t hash;
  char name[kOperationBytes];
};

struct Shard {
  std::array<Histogram, kRequestSeries> requests;
  std::array<Histogram, kOperationSeries> operations;
  std::array<std::atomic<uint64_t>, kOperationSeries> operation_errors;
  std::atomic<uint64_t> pool_waits;
  std::atomic<uint64_t> pool_wait_nanos;
  std::atomic<uint64_t> ids_issued;
  std::atomic<uint64_t> id_unit_waits;
  std::atomic<uint64_t> location_records_stored;
  std::atomic<uint64_t> location_records_deleted;
  // Groups of location writes by their rows (per bucket, the last above every bound).
  std::array<std::atomic<uint64_t>, kGroupRowsBounds.size() + 1> group_rows_buckets;
  std::atomic<uint64_t> group_rows_sum;
  std::atomic<uint64_t> bot_types_added;
};

// The gauges of one process; pid 0 marks a free slot, a slot whose process has gone is
// taken over (and its gauges left out of the sums until then).
// Requests in flight are counted per thread shard, each cell on a cache line of its own:
// every request changes the gauge twice, and one shared word would make the io threads
// wait for each other.
struct alignas(64) InFlightCell {
  std::atomic<int64_t> value;
};

struct ProcessSlot {
  std::atomic<int32_t> pid;
  std::atomic<int32_t> has_id_generator;
  std::atomic<int64_t> pool_open;
  std::atomic<int64_t> pool_in_use;
  // 1 + the index of the connection string its data source uses; 0 until one is told.
  std::atomic<int32_t> server_in_use;
  std::array<InFlightCell, kShards> in_flight;

  int64_t InFlight() const;
};

struct MetricBlock {
  std::array<RequestKey, kRequestSeries> request_keys;
  std::array<OperationKey, kOperationSeries> operation_keys;
  std::array<Shard, kShards> shards;
  std::array<ProcessSlot, kProcessSlots> processes;

  // The series index of a key, entered when new; -1 when the table is full.
  int FindOrAddRequest(std::string_view route, uint8_t method, uint16_t status, uint16_t code);
  int FindOrAddOperation(std::string_view name);
};

static_assert(std::atomic<uint64_t>::is_always_lock_free);
static_assert(std::atomic<int64_t>::is_always_lock_free);

}  // namespace admin
