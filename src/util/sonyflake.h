// The identifier generator: 63-bit time-ordered identifiers (39 bits of 10-ms units since
// the start time, 8 bits of sequence, 16 bits of machine id) as decimal text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "startup/conf.h"

namespace sonyflake {

// Replaces the process-wide generator from the settings; no generator when the start lies
// in the future or no machine id can be found. worker_index/worker_count split the
// sequence space among prefork workers (s mod count == index); a single process keeps all.
void Init(const std::optional<config::SonyFlakeConfig>& settings, int worker_index = 0,
          int worker_count = 1);
// The next identifier as decimal text; empty when no generator exists, "0" when the
// generator reports an error.
std::string NextStrId();
bool HasGenerator();

}  // namespace sonyflake

namespace nanoid {
// Keeps the random-identifier settings (nothing reads them).
void Init(const std::optional<config::NanoIdConfig>& settings);
}  // namespace nanoid
