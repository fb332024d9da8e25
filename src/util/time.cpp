#include "util/time.h"

#include <fmt/format.h>

namespace util {

const absl::TimeZone& ShanghaiZone() {
  static const absl::TimeZone zone = [] {
    absl::TimeZone tz;
    if (!absl::LoadTimeZone("Asia/Shanghai", &tz)) tz = absl::FixedTimeZone(8 * 3600);
    return tz;
  }();
  return zone;
}

absl::Time Time::ZeroInstant() {
  static const absl::Time zero = absl::FromCivil(absl::CivilSecond(1, 1, 1, 0, 0, 0),
                                                 absl::UTCTimeZone());
  return zero;
}

std::string Time::String() const {
  absl::CivilSecond c =
      absl::ToCivilSecond(instant_, shanghai_ ? ShanghaiZone() : absl::UTCTimeZone());
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", c.year(), c.month(), c.day(),
                     c.hour(), c.minute(), c.second());
}

std::string Time::MarshalJSON() const { return "\"" + String() + "\""; }

}  // namespace util
