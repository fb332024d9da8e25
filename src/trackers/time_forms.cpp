/*
 * Reads report times by hand into absolute instants. The ISO reader walks one cursor through the
 * text with Digits and Take, which move it only on a match, so optional parts can be tried in
 * turn. Calendar checks come before the instant is built, and leftover text fails the whole.
 * Numeric times take a separate path that picks the unit by size.
 */
#include "trackers/time_forms.h"

#include <absl/time/civil_time.h>

namespace trackers {
namespace {

// Reads exactly n digits at *p.
bool Digits(std::string_view s, size_t* p, size_t n, int* out) {
  if (*p + n > s.size()) return false;
  int v = 0;
  for (size_t i = 0; i < n; ++i) {
    char c = s[*p + i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  *p += n;
  *out = v;
  return true;
}

bool Take(std::string_view s, size_t* p, char c) {
  if (*p < s.size() && s[*p] == c) {
    ++*p;
    return true;
  }
  return false;
}

// month must already be 1 to 12, as it indexes the table.
int DaysIn(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

}  // namespace

util::Time ServiceTime(absl::Time instant) { return util::Time(instant, true); }

std::optional<absl::Time> ParseIso8601(std::string_view s) {
  size_t p = 0;
  int year, month, day, hour, minute, second = 0;
  if (!Digits(s, &p, 4, &year) || !Take(s, &p, '-') || !Digits(s, &p, 2, &month) ||
      !Take(s, &p, '-') || !Digits(s, &p, 2, &day)) {
    return std::nullopt;
  }
  if (!Take(s, &p, 'T') && !Take(s, &p, 't') && !Take(s, &p, ' ')) return std::nullopt;
  if (!Digits(s, &p, 2, &hour) || !Take(s, &p, ':') || !Digits(s, &p, 2, &minute)) {
    return std::nullopt;
  }
  if (Take(s, &p, ':') && !Digits(s, &p, 2, &second)) return std::nullopt;
  // The month test must stand before DaysIn, which indexes with it. CivilSecond would not refuse a
  // bad field but roll it over, turning 30 February into a day in March.
  if (month < 1 || month > 12 || day < 1 || day > DaysIn(year, month) || hour > 23 || minute > 59 ||
      second > 59) {
    return std::nullopt;
  }
  absl::Duration fraction = absl::ZeroDuration();
  if (p < s.size() && (s[p] == '.' || s[p] == ',')) {
    ++p;
    size_t start = p;
    int64_t nanos = 0;
    int scale = 0;
    while (p < s.size() && s[p] >= '0' && s[p] <= '9') {
      // Digits after the ninth are consumed but dropped, without rounding.
      if (scale < 9) {
        nanos = nanos * 10 + (s[p] - '0');
        ++scale;
      }
      ++p;
    }
    if (p == start) return std::nullopt;
    // Pads to nine places: ".25" leaves 25 at scale 2, and seven more zeros make 250000000 ns.
    for (; scale < 9; ++scale) nanos *= 10;
    fraction = absl::Nanoseconds(nanos);
  }
  int offset_minutes = 0;
  if (p < s.size()) {
    if (s[p] == 'Z' || s[p] == 'z') {
      ++p;
    } else if (s[p] == '+' || s[p] == '-') {
      int sign = s[p] == '-' ? -1 : 1;
      ++p;
      int oh, om = 0;
      if (!Digits(s, &p, 2, &oh)) return std::nullopt;
      // Whatever follows the hours must be minutes, so "+08" passes and "+08:" fails.
      if (p < s.size()) {
        Take(s, &p, ':');
        if (!Digits(s, &p, 2, &om)) return std::nullopt;
      }
      if (oh > 23 || om > 59) return std::nullopt;
      offset_minutes = sign * (oh * 60 + om);
    } else {
      return std::nullopt;
    }
  }
  if (p != s.size()) return std::nullopt;
  absl::Time utc = absl::FromCivil(absl::CivilSecond(year, month, day, hour, minute, second),
                                   absl::UTCTimeZone());
  // Local time runs ahead of UTC by the offset, hence the minus: 10:00+08:00 gives 480 minutes and
  // 02:00 UTC.
  return utc + fraction - absl::Minutes(offset_minutes);
}

absl::Time FromUnixNumber(int64_t value) {
  constexpr int64_t kMillisFrom = 100'000'000'000;  // 1e11 s is the year 5138
  // 1700000000 (seconds) and 1700000000000 (milliseconds) give the same instant. Milliseconds
  // within 1e11 of 1970, up to early March 1973, are taken as seconds.
  return value >= kMillisFrom || value <= -kMillisFrom ? absl::FromUnixMillis(value)
                                                       : absl::FromUnixSeconds(value);
}

bool PlausibleReportTime(absl::Time t, absl::Time received) {
  return t > absl::UnixEpoch() && t <= received + absl::Hours(24);
}

}  // namespace trackers
