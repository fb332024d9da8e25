/*
 * Looks up embedded UI files by name and supplies the header values that go with them: a content
 * type chosen by suffix and one modification date for the whole process. That date is the
 * process's start time, formatted once and then reused.
 */
#include "api/swagger_files.h"

#include <absl/time/civil_time.h>
#include <absl/time/clock.h>
#include <absl/time/time.h>
#include <fmt/format.h>

namespace route::swagger_ui {
namespace {

// Taken during static initialisation, that is when the process starts.
const absl::Time kProcessStart = absl::Now();

bool EndsWith(std::string_view s, std::string_view suffix) {
  // The size test comes first because the unsigned subtraction would wrap for a name shorter than
  // the suffix.
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

// Exact, case-sensitive match; nullptr when no file has the name.
const File* FindFile(std::string_view name) {
  for (const File& f : Files()) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

std::string_view ContentTypeFor(std::string_view name) {
  if (EndsWith(name, ".css")) return "text/css";
  if (EndsWith(name, ".js")) return "text/javascript";
  if (EndsWith(name, ".png")) return "image/png";
  if (EndsWith(name, ".html")) return "text/html";
  return "application/octet-stream";
}

std::string HttpDate(absl::Time t) {
  // Day and month names spelled here: strftime's %a and %b follow the process's locale.
  static constexpr const char* kDays[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const absl::CivilSecond c = absl::ToCivilSecond(t, absl::UTCTimeZone());
  const int weekday = static_cast<int>(absl::GetWeekday(c));  // Monday is 0
  // The second of January 2024, 03:04:05 UTC, has weekday 1 and month index 0, giving "Tue, 02 Jan
  // 2024 03:04:05 GMT".
  return fmt::format("{}, {:02} {} {:04} {:02}:{:02}:{:02} GMT", kDays[weekday], c.day(),
                     kMonths[c.month() - 1], c.year(), c.hour(), c.minute(), c.second());
}

const std::string& LastModified() {
  // Built on the first call and kept, so a call from another file's static initialiser could fix
  // the text before kProcessStart is set.
  static const std::string text = HttpDate(kProcessStart);
  return text;
}

}  // namespace route::swagger_ui
