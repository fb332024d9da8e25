#include "storage/notice.h"

#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include <fmt/format.h>

#include "logging/logger.h"

namespace storage {

std::string FormatNotice(NoticeLevel level, std::string_view text) {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  std::tm tm{};
  localtime_r(&tv.tv_sec, &tm);
  return fmt::format("[storage] [{}]  {:04}/{:02}/{:02} {:02}:{:02}:{:02}.{:06} {}",
                     level == NoticeLevel::kWarn ? "warn" : "info", tm.tm_year + 1900,
                     tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                     static_cast<long>(tv.tv_usec), text);
}

void Notice(NoticeLevel level, std::string_view text) {
  if (level == NoticeLevel::kDebug) return;
  std::string line = FormatNotice(level, text);
  line += '\n';
  // One write per line so that lines of concurrent writers never mix, after the logger's
  // queued entries so that the order of the two stays the order of the events.
  logger::Flush();
  std::string_view rest = line;
  while (!rest.empty()) {
    ssize_t n = ::write(STDOUT_FILENO, rest.data(), rest.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    rest.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace storage
