/*
 * Turns the figures of a MetricBlock into the Prometheus text format. Counters and histograms are
 * spread over shards and summed at scrape time, while gauges such as requests in flight come from
 * the slots of processes that still exist. WriteExposition gathers the ready request and operation
 * series with their labels, then writes family by family, each header before its samples. The
 * counters are read with relaxed loads and no lock, so figures of different families may be
 * moments apart; within a histogram the count is derived from the buckets.
 */
#include "admin/exposition.h"

#include <signal.h>

#include <cerrno>
#include <map>

#include <fmt/format.h>

#include "http/methods.h"

namespace admin {
namespace {

// The state a request or operation key must show before its labels are read; a key in another
// state is left out of the scrape.
constexpr uint32_t kReady = 2;

// One histogram summed over the shards. Buckets hold their own counts, not cumulative ones, and
// the extra last slot takes what lies above the highest bound.
struct Summed {
  uint64_t count = 0;
  uint64_t sum_nanos = 0;
  std::array<uint64_t, kLatencyBounds.size() + 1> buckets{};
};

// The pick function maps a shard to one of its histograms and must return a reference, as the
// atomics inside cannot be copied.
template <typename Pick>
Summed SumHistogram(const MetricBlock& block, Pick pick) {
  Summed out;
  for (const Shard& shard : block.shards) {
    const Histogram& h = pick(shard);
    // Buckets first, the count last: a scrape never shows more in _count than in +Inf.
    for (size_t i = 0; i < out.buckets.size(); ++i) {
      out.buckets[i] += h.buckets[i].load(std::memory_order_relaxed);
    }
    // Loaded apart from the buckets, so an observation recorded during the scrape may show in one
    // and not yet in the other.
    out.sum_nanos += h.sum_nanos.load(std::memory_order_relaxed);
  }
  // The count is the sum of the bucket values just read, not a second load: buckets 3, 1, 0 give
  // 4, the same as the +Inf line.
  uint64_t total = 0;
  for (uint64_t b : out.buckets) total += b;
  out.count = total;
  return out;
}

// As in SumHistogram, the pick function returns a reference, here to a single atomic counter of
// the shard.
template <typename Pick>
uint64_t SumCounter(const MetricBlock& block, Pick pick) {
  uint64_t total = 0;
  for (const Shard& shard : block.shards) total += pick(shard).load(std::memory_order_relaxed);
  return total;
}

// Covers the counters that are plain members of Shard. The lambda's explicit reference return is
// needed: a deduced return type would copy the atomic, which does not compile.
uint64_t Total(const MetricBlock& block, std::atomic<uint64_t> Shard::*counter) {
  return SumCounter(
      block, [counter](const Shard& s) -> auto& { return s.*counter; });
}

// A label value in the text format: backslash, double quote and line feed escaped.
std::string Escaped(std::string_view v) {
  std::string out;
  for (char c : v) {
    if (c == '\\' || c == '"') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

// Writes the header of a family, to be called once and before its samples. The help text goes out
// unescaped, so it must hold no line feed or backslash.
void Family(std::string* out, std::string_view name, std::string_view type, std::string_view help) {
  fmt::format_to(std::back_inserter(*out), "# HELP {} {}\n# TYPE {} {}\n", name, help, name, type);
}

std::string Number(double v) { return fmt::format("{}", v); }

// Takes the labels without braces, so that le can be appended to them, and turns the separate
// bucket counts into the cumulative ones the format requires.
void HistogramLines(std::string* out, std::string_view name, const std::string& labels,
                    const Summed& h) {
  // The comma is needed only after other labels: operation="x" gives {operation="x",le="..."}, and
  // no labels give {le="..."}.
  std::string sep = labels.empty() ? "" : ",";
  uint64_t cumulative = 0;
  for (size_t i = 0; i < kLatencyBounds.size(); ++i) {
    // Each line counts everything up to its bound: buckets 2, 3 and a last slot of 1 are written
    // as 2, 5 and, for +Inf, 6.
    cumulative += h.buckets[i];
    fmt::format_to(std::back_inserter(*out), "{}_bucket{{{}{}le=\"{}\"}} {}\n", name, labels, sep,
                   Number(kLatencyBounds[i]), cumulative);
  }
  cumulative += h.buckets.back();
  fmt::format_to(std::back_inserter(*out), "{}_bucket{{{}{}le=\"+Inf\"}} {}\n", name, labels, sep,
                 cumulative);
  // _sum and _count carry no le, so without labels the braces are dropped altogether.
  std::string braces = labels.empty() ? "" : "{" + labels + "}";
  // Nanoseconds become seconds here: 1500000000 is written as 1.5.
  fmt::format_to(std::back_inserter(*out), "{}_sum{} {}\n{}_count{} {}\n", name, braces,
                 Number(static_cast<double>(h.sum_nanos) / 1e9), name, braces, h.count);
}

// The rows per group of location writes: buckets summed over the shards, the count last
// from the buckets, so that a scrape never shows more in _count than in +Inf.
void GroupRowsLines(std::string* out, const MetricBlock& block) {
  constexpr std::string_view kName = "orvane_location_group_rows";
  Family(out, kName, "histogram",
         "Location writes (posts and batches) that went to the database together, by their "
         "rows.");
  std::array<uint64_t, kGroupRowsBounds.size() + 1> buckets{};
  uint64_t sum = 0;
  for (const Shard& shard : block.shards) {
    for (size_t i = 0; i < buckets.size(); ++i) {
      buckets[i] += shard.group_rows_buckets[i].load(std::memory_order_relaxed);
    }
    sum += shard.group_rows_sum.load(std::memory_order_relaxed);
  }
  uint64_t cumulative = 0;
  for (size_t i = 0; i < kGroupRowsBounds.size(); ++i) {
    cumulative += buckets[i];
    fmt::format_to(std::back_inserter(*out), "{}_bucket{{le=\"{}\"}} {}\n", kName,
                   kGroupRowsBounds[i], cumulative);
  }
  cumulative += buckets.back();
  // The sum is in rows and needs no scaling, unlike the latency histograms. _count repeats the
  // +Inf figure.
  fmt::format_to(std::back_inserter(*out), "{}_bucket{{le=\"+Inf\"}} {}\n{}_sum {}\n{}_count {}\n",
                 kName, cumulative, kName, sum, kName, cumulative);
}

void Sample(std::string* out, std::string_view name, double value) {
  // Values pass through double, so whole numbers are exact up to 2^53; larger ones may lose their
  // last digits.
  fmt::format_to(std::back_inserter(*out), "{} {}\n", name, Number(value));
}

// A family of one sample without labels.
struct Single {
  // The three views own nothing; the text behind them must outlive the Single, which the string
  // literals used here do.
  std::string_view name;
  std::string_view type;
  std::string_view help;
  double value;
};

void One(std::string* out, const Single& single) {
  Family(out, single.name, single.type, single.help);
  Sample(out, single.name, single.value);
}

std::string RequestLabels(const RequestKey& key) {
  // An empty route stands for a request that matched no registered pattern. The stored route must
  // end in a NUL, as its length is found from it.
  std::string_view route = key.route[0] == '\0' ? "unmatched" : std::string_view(key.route);
  // The method is kept as an index into kMethods; an index past the table's end becomes "other"
  // instead of reading outside it. These names are fixed, so only the route is escaped.
  std::string_view method =
      key.method < http::kMethods.size() ? http::kMethods[key.method] : "other";
  std::string labels =
      fmt::format("route=\"{}\",method=\"{}\",status=\"{}\"", Escaped(route), method, key.status);
  // The envelope's code (an error answered with HTTP 200 shows here); answers without an
  // envelope have no code label.
  if (key.code != 0) labels += fmt::format(",code=\"{}\"", key.code);
  return labels;
}

}  // namespace

// The processes found alive at the moment of the call; one may end right after.
std::vector<pid_t> LivePids(const MetricBlock& block) {
  std::vector<pid_t> pids;
  for (const ProcessSlot& slot : block.processes) {
    int32_t pid = slot.pid.load(std::memory_order_acquire);
    // Signal 0 sends nothing and only tests whether the process exists; EPERM means it exists but
    // may not be signalled. The test for a positive pid comes first because kill takes 0 and
    // negative values as process groups, so an empty slot could pass as alive.
    if (pid > 0 && (kill(pid, 0) == 0 || errno == EPERM)) pids.push_back(pid);
  }
  return pids;
}

// Appends to *out without clearing it. The process figures are written as given, so the caller
// must already have summed them over the processes.
void WriteExposition(const MetricBlock& block, const ProcessFigures& process, std::string* out) {
  int64_t in_flight = 0, pool_open = 0, pool_in_use = 0;
  std::map<int32_t, int> on_server;  // connection string index -> processes using it
  for (const ProcessSlot& slot : block.processes) {
    int32_t pid = slot.pid.load(std::memory_order_acquire);
    // The same liveness test as in LivePids, turned round. Without it, the last gauge values of a
    // process that ended would stay in the totals.
    if (pid <= 0 || (kill(pid, 0) != 0 && errno != EPERM)) continue;
    in_flight += slot.InFlight();
    pool_open += slot.pool_open.load(std::memory_order_relaxed);
    pool_in_use += slot.pool_in_use.load(std::memory_order_relaxed);
    // The slot holds the index plus one, so that 0 can mean none: a stored 1 counts towards index
    // 0, the first connection string.
    if (int32_t server = slot.server_in_use.load(std::memory_order_relaxed); server > 0) {
      ++on_server[server - 1];
    }
  }

  // Summed once and used for both request families, so the total and the histogram's _count agree
  // within a scrape.
  std::vector<std::pair<std::string, Summed>> requests;
  for (size_t i = 0; i < kRequestSeries; ++i) {
    const RequestKey& key = block.request_keys[i];
    // The acquire load comes before the labels are read, so that what was written ahead of a
    // releasing store of the state is visible.
    if (key.state.load(std::memory_order_acquire) != kReady) continue;
    requests.emplace_back(RequestLabels(key),
                          SumHistogram(
                              block, [i](const Shard& s) -> auto& { return s.requests[i]; }));
  }
  Family(out, "orvane_http_requests_total", "counter",
         "HTTP requests answered, by registered route pattern (or unmatched), method, status "
         "and the envelope's code.");
  for (const auto& [labels, h] : requests) {
    fmt::format_to(std::back_inserter(*out), "orvane_http_requests_total{{{}}} {}\n", labels,
                   h.count);
  }
  Family(out, "orvane_http_request_duration_seconds", "histogram",
         "Time from a request read to its answer, by route pattern, method, status and the "
         "envelope's code.");
  // A second loop over the same series, because the format wants all lines of a family together
  // under its header.
  for (const auto& [labels, h] : requests) {
    HistogramLines(out, "orvane_http_request_duration_seconds", labels, h);
  }
  One(out, {"orvane_http_requests_in_flight", "gauge", "HTTP requests being handled now.",
            static_cast<double>(in_flight)});

  // Counters take in all shards without a liveness test, so they do not fall when a process ends,
  // as the gauges above do.
  const double pool_waits = static_cast<double>(Total(block, &Shard::pool_waits));
  const double pool_wait_seconds = static_cast<double>(Total(block, &Shard::pool_wait_nanos)) / 1e9;
  const Single pool[] = {
      {"orvane_db_pool_connections_open", "gauge", "Database connections open now.",
       static_cast<double>(pool_open)},
      {"orvane_db_pool_connections_in_use", "gauge", "Database connections lent to a request now.",
       static_cast<double>(pool_in_use)},
      {"orvane_db_pool_waits_total", "counter",
       "Times a request waited because every pooled connection was in use.", pool_waits},
      {"orvane_db_pool_wait_seconds_total", "counter",
       "Time spent waiting for a pooled connection.", pool_wait_seconds},
  };
  for (const Single& single : pool) One(out, single);
  // With no index reported the whole family is left out, header included.
  if (!on_server.empty()) {
    Family(out, "orvane_db_connection_string_in_use", "gauge",
           "Processes whose data source uses the connection string of this index (0: the "
           "first listed).");
    for (const auto& [index, processes] : on_server) {
      fmt::format_to(std::back_inserter(*out),
                     "orvane_db_connection_string_in_use{{index=\"{}\"}} {}\n", index, processes);
    }
  }

  // Keeps the slot number beside the labels, since the same slot indexes both the durations and
  // the errors in each shard.
  std::vector<std::pair<std::string, size_t>> operations;
  for (size_t i = 0; i < kOperationSeries; ++i) {
    const OperationKey& key = block.operation_keys[i];
    if (key.state.load(std::memory_order_acquire) != kReady) continue;
    operations.emplace_back(fmt::format("operation=\"{}\"", Escaped(key.name)), i);
  }
  Family(out, "orvane_db_query_duration_seconds", "histogram",
         "Duration of database operations, by operation.");
  for (const auto& [labels, i] : operations) {
    // The capture i = i makes an ordinary variable of the structured binding, which a lambda could
    // not capture directly before C++20.
    HistogramLines(out, "orvane_db_query_duration_seconds", labels,
                   SumHistogram(
                       block, [i = i](const Shard& s) -> auto& { return s.operations[i]; }));
  }
  Family(out, "orvane_db_query_errors_total", "counter",
         "Database operations that failed, by operation.");
  // An operation that never failed is still written, with 0, so its series exists before the first
  // error.
  for (const auto& [labels, i] : operations) {
    fmt::format_to(std::back_inserter(*out), "orvane_db_query_errors_total{{{}}} {}\n", labels,
                   SumCounter(
                       block, [i = i](const Shard& s) -> auto& { return s.operation_errors[i]; }));
  }

  GroupRowsLines(out, block);

  const Single rest[] = {
      {"orvane_ids_issued_total", "counter", "Record identifiers issued.",
       static_cast<double>(Total(block, &Shard::ids_issued))},
      {"orvane_id_unit_waits_total", "counter",
       "Times the identifier generator used up a time unit and waited for the next.",
       static_cast<double>(Total(block, &Shard::id_unit_waits))},
      {"orvane_location_records_stored_total", "counter", "Location records stored.",
       static_cast<double>(Total(block, &Shard::location_records_stored))},
      {"orvane_location_records_deleted_total", "counter",
       "Location records deleted because they were older than the retention limit.",
       static_cast<double>(Total(block, &Shard::location_records_deleted))},
      {"orvane_bot_types_added_total", "counter", "Bot types added.",
       static_cast<double>(Total(block, &Shard::bot_types_added))},
      {"process_cpu_seconds_total", "counter",
       "User and system CPU time spent, summed over the serving processes.", process.cpu_seconds},
      {"process_resident_memory_bytes", "gauge",
       "Resident memory, summed over the serving processes.", process.resident_bytes},
      {"process_virtual_memory_bytes", "gauge",
       "Virtual memory, summed over the serving processes.", process.virtual_bytes},
      {"process_open_fds", "gauge", "Open file descriptors, summed over the serving processes.",
       process.open_fds},
      {"process_max_fds", "gauge", "The limit of open file descriptors per process.",
       process.max_fds},
      {"process_start_time_seconds", "gauge",
       "Start time of the process since the epoch, in seconds.", process.start_time_seconds},
  };
  for (const Single& single : rest) One(out, single);
}

}  // namespace admin
