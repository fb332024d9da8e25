#include "logging/logger.h"

#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>

namespace logger {
namespace {

std::atomic<int> g_threshold{static_cast<int>(Level::kDebug)};

std::string TimeText(bool utc) {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  std::tm tm{};
  if (utc) {
    gmtime_r(&tv.tv_sec, &tm);
  } else {
    localtime_r(&tv.tv_sec, &tm);
  }
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}.{:03}", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, tv.tv_usec / 1000);
}

// Writes all of buf to fd, retrying short writes; returns 0 or the errno of the failure.
int WriteAll(int fd, std::string_view buf) {
  while (!buf.empty()) {
    ssize_t n = ::write(fd, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    buf.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

}  // namespace

std::string LevelName(int level) {
  switch (level) {
    case -1: return "DEBUG";
    case 0: return "INFO";
    case 1: return "WARN";
    case 2: return "ERROR";
    case 3: return "DPANIC";
    case 4: return "PANIC";
    case 5: return "FATAL";
    default: return fmt::format("LEVEL({})", level);
  }
}

void SetLevel(int level) {
  if (level < static_cast<int>(Level::kDebug) || level > static_cast<int>(Level::kFatal)) {
    level = static_cast<int>(Level::kInfo);
  }
  g_threshold.store(level, std::memory_order_relaxed);
}

bool Enabled(Level level) {
  return static_cast<int>(level) >= g_threshold.load(std::memory_order_relaxed);
}

std::string CallerText(std::string_view file, int line) {
  size_t last = file.rfind('/');
  if (last != std::string_view::npos && last > 0) {
    size_t prev = file.rfind('/', last - 1);
    if (prev != std::string_view::npos) file.remove_prefix(prev + 1);
  }
  return fmt::format("{}:{}", file, line);
}

std::string FormatLine(Level level, std::string_view caller, std::string_view message) {
  std::string line = TimeText(false);
  line += '\t';
  line += LevelName(static_cast<int>(level));
  line += '\t';
  if (!caller.empty()) {
    line += caller;
    line += '\t';
  }
  line += message;
  return line;
}

void Write(Level level, const char* file, int line, std::string_view message) {
  std::string text;
  if (file == nullptr || *file == '\0') {
    std::string err = TimeText(true) + " Logger.check error: failed to get caller\n";
    WriteAll(STDERR_FILENO, err);
    text = FormatLine(level, {}, message);
  } else {
    text = FormatLine(level, CallerText(file, line), message);
  }
  text += '\n';
  if (int err = WriteAll(STDOUT_FILENO, text); err != 0) {
    std::string report = fmt::format("{} write error: {}\n", TimeText(false), std::strerror(err));
    WriteAll(STDERR_FILENO, report);
  }
  if (static_cast<int>(level) > static_cast<int>(Level::kError)) fsync(STDOUT_FILENO);
  if (level == Level::kFatal) _exit(1);
}

}  // namespace logger
