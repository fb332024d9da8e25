/*
 * Collects process figures from /proc and adds them up over a list of pids. For each pid the stat
 * line is parsed first; a process whose line cannot be read adds nothing, and its descriptors are
 * not counted either. Kernel units (clock ticks, pages) are turned into seconds and bytes during
 * the summing.
 */
#include "admin/process_stats.h"

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

namespace admin {
namespace {

// Returns 0 when the file cannot be read or has no btime line.
double BootTimeSeconds() {
  std::ifstream in("/proc/stat");
  std::string key;
  while (in >> key) {
    if (key == "btime") {
      double t = 0;
      in >> t;
      return t;
    }
    // Skips the rest of the line, so that the next word read is again the first of a line.
    in.ignore(1 << 20, '\n');
  }
  return 0;
}

int OpenDescriptors(pid_t pid) {
  std::string path = "/proc/" + std::to_string(pid) + "/fd";
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) return 0;
  int n = 0;
  while (dirent* e = readdir(dir)) {
    // Leaves out the entries "." and "..", which are not descriptors.
    if (e->d_name[0] != '.') ++n;
  }
  closedir(dir);
  return pid == getpid() ? n - 1 : n;  // not the directory stream's own descriptor
}

struct StatLine {
  bool ok = false;
  double ticks_cpu = 0;
  double start_ticks = 0;
  double vsize = 0;
  double rss_pages = 0;
};

// ok is set on reaching field 24, the last one needed, so a shorter line counts as unreadable.
StatLine ReadStat(pid_t pid) {
  StatLine out;
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return out;
  // The command name (field 2) is in parentheses and may hold spaces: fields are counted
  // from the last ')'.
  size_t close = line.rfind(')');
  if (close == std::string::npos) return out;
  // Skips the parenthesis and the space after it: for "42 (my app) S 1" the rest is "S 1", and its
  // first word is field 3.
  std::istringstream rest(line.substr(close + 2));
  std::string field;
  // Fields from 3 on; utime 14, stime 15, starttime 22, vsize 23, rss 24.
  for (int index = 3; rest >> field; ++index) {
    if (index == 14 || index == 15) out.ticks_cpu += std::stod(field);
    if (index == 22) out.start_ticks = std::stod(field);
    if (index == 23) out.vsize = std::stod(field);
    if (index == 24) {
      out.rss_pages = std::stod(field);
      out.ok = true;
      break;
    }
  }
  return out;
}

}  // namespace

ProcessFigures ReadProcessFigures(const std::vector<pid_t>& pids) {
  ProcessFigures f;
  const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
  const double page = static_cast<double>(sysconf(_SC_PAGESIZE));
  bool first = true;
  for (pid_t pid : pids) {
    StatLine s = ReadStat(pid);
    if (!s.ok) continue;
    // Ticks divided by ticks per second: 250 ticks at 100 a second are 2.5 s.
    f.cpu_seconds += s.ticks_cpu / ticks;
    f.resident_bytes += s.rss_pages * page;
    f.virtual_bytes += s.vsize;
    f.open_fds += OpenDescriptors(pid);
    if (first) {
      // The kernel gives the start in ticks since boot, hence the added boot time. It is taken
      // from the first pid that could be read, so the order of pids matters.
      f.start_time_seconds = BootTimeSeconds() + s.start_ticks / ticks;
      first = false;
    }
  }
  rlimit rl{};
  // The limit of the calling process, not a sum; it stays 0 if the call fails.
  if (getrlimit(RLIMIT_NOFILE, &rl) == 0) f.max_fds = static_cast<double>(rl.rlim_cur);
  return f;
}

}  // namespace admin
