// Time: the wall-clock time value of the records. It holds an instant (nanosecond
// resolution) and the zone it is shown in: none (UTC) or Asia/Shanghai. Text form
// "YYYY-MM-DD HH:MM:SS", JSON form the same in double quotes; JSON input is read in
// Asia/Shanghai.
#pragma once

#include <string>
#include <string_view>

#include <absl/time/time.h>

#include "util/error.h"

namespace util {

// The zone Asia/Shanghai from the host's time-zone database, loaded once; the fixed offset
// +08:00 when the host lacks it.
const absl::TimeZone& ShanghaiZone();

class Time {
 public:
  // The zero value: 0001-01-01 00:00:00 with no zone.
  Time() = default;
  Time(absl::Time instant, bool in_shanghai) : instant_(instant), shanghai_(in_shanghai) {}

  static absl::Time ZeroInstant();

  absl::Time Instant() const { return instant_; }
  bool InShanghai() const { return shanghai_; }
  bool IsZero() const { return instant_ == ZeroInstant(); }

  // "YYYY-MM-DD HH:MM:SS" in the value's own zone (UTC when it has none).
  std::string String() const;
  // String() in double quotes.
  std::string MarshalJSON() const;
  // Reads the raw bytes of one JSON value; "null" leaves the value unchanged. A failure
  // clears the value to zero and returns the parse error text.
  Error UnmarshalJSON(std::string_view raw);

  friend bool operator==(const Time& a, const Time& b) {
    return a.instant_ == b.instant_ && a.shanghai_ == b.shanghai_;
  }

 private:
  absl::Time instant_ = ZeroInstant();
  bool shanghai_ = false;
};

}  // namespace util
