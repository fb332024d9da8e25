#include "util/time.h"

#include <cstdint>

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
  static const absl::Time zero =
      absl::FromCivil(absl::CivilSecond(1, 1, 1, 0, 0, 0), absl::UTCTimeZone());
  return zero;
}

std::string Time::String() const {
  absl::CivilSecond c =
      absl::ToCivilSecond(instant_, shanghai_ ? ShanghaiZone() : absl::UTCTimeZone());
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", c.year(), c.month(), c.day(), c.hour(),
                     c.minute(), c.second());
}

std::string Time::MarshalJSON() const {
  std::string out;
  out.reserve(21);
  out += '"';
  out += String();
  out += '"';
  return out;
}

namespace {

// The pattern that JSON input is read against, written with the reference date
// 2006-01-02 15:04:05 so that each field element names its place ("2006" the year, "15"
// the hour, ...). It appears in the cannot-parse error text.
constexpr std::string_view kPattern = "\"2006-01-02 15:04:05\"";

// The quoting of input in error texts: backslash before " and \, every byte below 0x20 or
// above 0x7F as \xNN, so that any input gives a printable one-line message.
std::string Q(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c > 0x7f) {
      out += fmt::format("\\x{:02x}", c);
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
  return out;
}

bool IsDigit(std::string_view s, size_t i) { return i < s.size() && s[i] >= '0' && s[i] <= '9'; }

int DaysIn(int64_t year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// Reads input left to right against kPattern; the first failure ends the reading.
class Reader {
 public:
  explicit Reader(std::string_view input) : in_(input) {}

  Error Read(const absl::TimeZone& zone, Time* out) {
    int64_t year = 0;
    int month = 0, day = 0, hour = 0, minute = 0, second = 0;
    int64_t nanos = 0;
    if (Error e = Literal('"')) return e;
    if (Error e = Year(&year)) return e;
    if (Error e = Literal('-')) return e;
    if (Error e = Number("01", true, 1, 12, "month", &month)) return e;
    if (Error e = Literal('-')) return e;
    // The day's range depends on month and year; it is tested after the whole input.
    if (Error e = Number("02", true, 0, 99, "", &day)) return e;
    if (Error e = Spaces()) return e;
    if (Error e = Number("15", false, 0, 23, "hour", &hour)) return e;
    if (Error e = Literal(':')) return e;
    if (Error e = Number("04", true, 0, 59, "minute", &minute)) return e;
    if (Error e = Literal(':')) return e;
    if (Error e = Number("05", true, 0, 59, "second", &second)) return e;
    nanos = Fraction();
    if (Error e = Literal('"')) return e;
    // Unreachable from the JSON reader (a checked string value ends at its quote); direct
    // callers get the extra text named.
    if (pos_ < in_.size()) {
      return Error::Make("parsing time " + Q(in_) + ": extra text: " + Q(in_.substr(pos_)));
    }
    if (day < 1 || day > DaysIn(year, month)) return OutOfRange("day");
    absl::CivilSecond civil(year, month, day, hour, minute, second);
    *out = Time(absl::FromCivil(civil, zone) + absl::Nanoseconds(nanos), true);
    return {};
  }

 private:
  Error CannotParse(size_t from, std::string_view element) const {
    return Error::Make("parsing time " + Q(in_) + " as " + Q(kPattern) + ": cannot parse " +
                       Q(in_.substr(from)) + " as " + Q(element));
  }
  Error OutOfRange(std::string_view field) const {
    return Error::Make("parsing time " + Q(in_) + ": " + std::string(field) + " out of range");
  }

  Error Literal(char c) {
    if (pos_ >= in_.size() || in_[pos_] != c) return CannotParse(pos_, std::string_view(&c, 1));
    ++pos_;
    return {};
  }

  // One or more spaces stand for the pattern's single space. At the end of the input
  // there is nothing to mismatch; the next element then reports the failure.
  Error Spaces() {
    if (pos_ < in_.size() && in_[pos_] != ' ') return CannotParse(pos_, " ");
    while (pos_ < in_.size() && in_[pos_] == ' ') ++pos_;
    return {};
  }

  Error Year(int64_t* year) {
    for (size_t i = 0; i < 4; ++i) {
      if (!IsDigit(in_, pos_ + i)) return CannotParse(pos_, "2006");
    }
    *year = 0;
    for (size_t i = 0; i < 4; ++i) *year = *year * 10 + (in_[pos_ + i] - '0');
    pos_ += 4;
    return {};
  }

  // Two digits, or one or two when !fixed; a value outside [lo, hi] fails at once with
  // "<field> out of range".
  Error Number(std::string_view element, bool fixed, int lo, int hi, std::string_view field,
               int* value) {
    if (!IsDigit(in_, pos_)) return CannotParse(pos_, element);
    size_t len = IsDigit(in_, pos_ + 1) ? 2 : 1;
    if (len == 1 && fixed) return CannotParse(pos_, element);
    int v = 0;
    for (size_t i = 0; i < len; ++i) v = v * 10 + (in_[pos_ + i] - '0');
    if (v < lo || v > hi) return OutOfRange(field);
    pos_ += len;
    *value = v;
    return {};
  }

  // An optional "." or "," and digits after the seconds: all digits are consumed, the
  // first nine give the nanoseconds (no rounding).
  int64_t Fraction() {
    if (pos_ >= in_.size() || (in_[pos_] != '.' && in_[pos_] != ',') || !IsDigit(in_, pos_ + 1)) {
      return 0;
    }
    ++pos_;
    int64_t nanos = 0;
    int digits = 0;
    for (; IsDigit(in_, pos_); ++pos_) {
      if (digits < 9) {
        nanos = nanos * 10 + (in_[pos_] - '0');
        ++digits;
      }
    }
    for (; digits < 9; ++digits) nanos *= 10;
    return nanos;
  }

  std::string_view in_;
  size_t pos_ = 0;
};

}  // namespace

Error Time::UnmarshalJSON(std::string_view raw) {
  if (raw == "null") return {};
  const absl::TimeZone& zone = ShanghaiZone();
  Time result;
  Error err = Reader(raw).Read(zone, &result);
  *this = err ? Time() : result;
  return err;
}

}  // namespace util
