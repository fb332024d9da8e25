// The Prometheus text format (version 0.0.4) of the metrics: the block's series summed over
// its shards, the gauges of the processes still alive, and the process figures.
#pragma once

#include <sys/types.h>
#include <string>
#include <vector>

#include "admin/metric_block.h"
#include "admin/process_stats.h"

namespace admin {

inline constexpr const char* kExpositionContentType = "text/plain; version=0.0.4; charset=utf-8";

// The pids whose gauge slots are in use by a live process.
std::vector<pid_t> LivePids(const MetricBlock& block);

void WriteExposition(const MetricBlock& block, const ProcessFigures& process, std::string* out);

}  // namespace admin
