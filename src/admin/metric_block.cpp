/*
 * Finds or enters series keys in fixed-size tables and records durations into histograms, for
 * threads and processes that work on the same block at once. A lookup hashes the key, walks the
 * table from the hashed slot and claims a free slot by moving its state from free through writing
 * to ready. The index it returns picks the key's counters in whichever shard the caller adds to,
 * so a key has to keep its slot. Counters are relaxed atomics because they just need to add up;
 * key states use acquire and release because other members depend on them.
 */
#include "admin/metric_block.h"

#include <algorithm>
#include <cstring>

namespace admin {
namespace {

constexpr uint32_t kFree = 0;
constexpr uint32_t kWriting = 1;
constexpr uint32_t kReady = 2;

// h is the starting value: a caller can mix further key parts into it before the text is hashed.
uint32_t Fnv(std::string_view text, uint32_t h = 2166136261u) {
  for (unsigned char c : text) {
    h ^= c;
    h *= 16777619u;
  }
  return h;
}

// Open addressing over a key table. fill writes a claimed slot's members; same tells
// whether a ready slot holds the key.
template <typename Key, size_t N, typename Fill, typename Same>
int FindOrAdd(std::array<Key, N>& keys, uint32_t hash, Fill fill, Same same) {
  // With N = 256, hash 258 starts at slot 2 and goes on to 3, 4 and so on, wrapping at the end.
  // After N probes without a match or a free slot the table is full.
  for (size_t probe = 0; probe < N; ++probe) {
    Key& key = keys[(hash + probe) % N];
    uint32_t state = key.state.load(std::memory_order_acquire);
    if (state == kFree) {
      uint32_t expected = kFree;
      // One contender wins the slot. A loser finds the state it met in expected and goes on to
      // wait and compare, since the winner may have just entered the very same key.
      if (key.state.compare_exchange_strong(expected, kWriting, std::memory_order_acq_rel)) {
        key.hash = hash;
        fill(key);
        // The release store comes after the members are written, so whoever loads kReady with
        // acquire sees them complete.
        key.state.store(kReady, std::memory_order_release);
        return static_cast<int>((hash + probe) % N);
      }
      state = expected;
    }
    // Another thread or process is writing this slot: its members are ready in a moment.
    while (state == kWriting) state = key.state.load(std::memory_order_acquire);
    if (key.hash == hash && same(key)) return static_cast<int>((hash + probe) % N);
  }
  return -1;
}

}  // namespace

void Histogram::Observe(uint64_t nanos) {
  double seconds = static_cast<double>(nanos) / 1e9;
  // lower_bound takes the first bound not below the value, so a bound belongs to its own bucket:
  // 1,000,000 ns is 0.001 s and lands in bucket 3, while 20 s passes every bound and lands in
  // bucket 16.
  size_t bucket = std::lower_bound(kLatencyBounds.begin(), kLatencyBounds.end(), seconds) -
                  kLatencyBounds.begin();
  buckets[bucket].fetch_add(1, std::memory_order_relaxed);
  sum_nanos.fetch_add(nanos, std::memory_order_relaxed);
  count.fetch_add(1, std::memory_order_relaxed);
}

// A single cell may be negative when a request ends on another thread than it began on; the sum is
// what has meaning.
int64_t ProcessSlot::InFlight() const {
  int64_t total = 0;
  for (const InFlightCell& cell : in_flight) total += cell.value.load(std::memory_order_relaxed);
  return total;
}

int MetricBlock::FindOrAddRequest(std::string_view route, uint8_t method, uint16_t status,
                                  uint16_t code) {
  // Cut before hashing, so that the hash, the stored text and the comparison agree. Routes with
  // the same first 95 bytes therefore share a series if their other parts match.
  route = route.substr(0, kRouteBytes - 1);
  uint32_t hash =
      Fnv(route, 2166136261u ^ (uint32_t{method} << 16) ^ status ^ (uint32_t{code} << 20));
  return FindOrAdd(
      request_keys, hash,
      [&](RequestKey& key) {
        key.status = status;
        key.code = code;
        key.method = method;
        // An empty route ("unmatched") may have no data pointer at all.
        if (!route.empty()) std::memcpy(key.route, route.data(), route.size());
        key.route[route.size()] = '\0';
      },
      [&](const RequestKey& key) {
        return key.status == status && key.code == code && key.method == method &&
               std::string_view(key.route) == route;
      });
}

int MetricBlock::FindOrAddOperation(std::string_view name) {
  name = name.substr(0, kOperationBytes - 1);
  return FindOrAdd(
      operation_keys, Fnv(name),
      [&](OperationKey& key) {
        if (!name.empty()) std::memcpy(key.name, name.data(), name.size());
        key.name[name.size()] = '\0';
      },
      [&](const OperationKey& key) { return std::string_view(key.name) == name; });
}

}  // namespace admin
