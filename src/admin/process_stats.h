// The standard process figures read from /proc: CPU time, memory, descriptors and the start
// time, of one process or summed over several (a prefork master and its workers).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <vector>

namespace admin {

struct ProcessFigures {
  double cpu_seconds = 0;
  double resident_bytes = 0;
  double virtual_bytes = 0;
  double open_fds = 0;
  double max_fds = 0;
  double start_time_seconds = 0;  // since 1970, of the first process given
};

// The figures of pids summed (a process that has gone is passed over); start time and the
// descriptor limit are those of the first.
ProcessFigures ReadProcessFigures(const std::vector<pid_t>& pids);

}  // namespace admin
