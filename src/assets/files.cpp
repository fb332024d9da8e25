#include "assets/files.h"

#include <strings.h>

#include <absl/time/civil_time.h>
#include <absl/time/clock.h>
#include <fmt/format.h>

namespace assets {
namespace {

// Taken during static initialisation, that is when the process starts.
const absl::Time kProcessStart = absl::Now();

bool EndsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

const File* FindFile(std::span<const File> files, std::string_view name) {
  for (const File& f : files) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

bool NamesFile(std::string_view path, std::string_view route_prefix, std::span<const File> files,
               bool case_sensitive) {
  if (path.size() <= route_prefix.size() + 1) return false;
  bool same = case_sensitive
                  ? path.starts_with(route_prefix)
                  : strncasecmp(path.data(), route_prefix.data(), route_prefix.size()) == 0;
  if (!same || path[route_prefix.size()] != '/') return false;
  return FindFile(files, path.substr(route_prefix.size())) != nullptr;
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
  return fmt::format("{}, {:02} {} {:04} {:02}:{:02}:{:02} GMT", kDays[weekday], c.day(),
                     kMonths[c.month() - 1], c.year(), c.hour(), c.minute(), c.second());
}

const std::string& LastModified() {
  static const std::string text = HttpDate(kProcessStart);
  return text;
}

util::Error ServeFile(http::Ctx& ctx, std::span<const File> files, std::string_view path) {
  std::string name = "/";
  name += path;
  const File* file = FindFile(files, name);
  if (file == nullptr) {
    // No file: the answer is the router's own 404 for this request, which the global
    // error handler turns into the page-not-found envelope (no later route can match
    // under the route's prefix, so passing on would end the same way).
    ctx.Status(404);
    std::string message = "Cannot ";
    message += ctx.Method();
    message += ' ';
    message += ctx.Path();
    return util::Error::Status(404, std::move(message));
  }
  ctx.Status(200);
  ctx.SetHeader("Content-Type", ContentTypeFor(name));
  ctx.SetHeader("Last-Modified", LastModified());
  ctx.SetHeader("Content-Length", std::to_string(file->content.size()));
  ctx.SetBody(std::string(file->content));
  return {};
}

}  // namespace assets
