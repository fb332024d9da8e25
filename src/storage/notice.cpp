/*
 * Formats a notice with its level and local time and hands it to the logger's writer as one
 * string, newline included.
 */
#include "storage/notice.h"

#include <sys/time.h>

#include <ctime>

#include <fmt/format.h>

#include "logging/logger.h"

namespace storage {

std::string FormatNotice(NoticeLevel level, std::string_view text) {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  std::tm tm{};
  // The reentrant form fills our own tm, so threads may format at once.
  localtime_r(&tv.tv_sec, &tm);
  // tm counts years from 1900 and months from 0.
  return fmt::format("[storage] [{}]  {:04}/{:02}/{:02} {:02}:{:02}:{:02}.{:06} {}",
                     level == NoticeLevel::kWarn ? "warn" : "info", tm.tm_year + 1900,
                     tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                     static_cast<long>(tv.tv_usec), text);
}

void Notice(NoticeLevel level, std::string_view text) {
  if (level == NoticeLevel::kDebug) return;
  std::string line = FormatNotice(level, text);
  line += '\n';
  logger::WriteLines(line);
}

}  // namespace storage
