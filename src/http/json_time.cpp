#include <cstring>

#include <absl/time/civil_time.h>
#include <absl/time/time.h>

#include "http/json_text.h"

namespace json {
namespace {

// "YYYY-MM-DD HH:MM:SS" of c after an opening quote, into text[0..20).
void PutCivil(char* text, const absl::CivilSecond& c) {
  auto put = [&](int at, int64_t value, int width) {
    for (int i = at + width - 1; i >= at; --i, value /= 10)
      text[i] = static_cast<char>('0' + value % 10);
  };
  std::memcpy(text, "\"0000-00-00 00:00:00", 20);
  put(1, c.year(), 4);
  put(6, c.month(), 2);
  put(9, c.day(), 2);
  put(12, c.hour(), 2);
  put(15, c.minute(), 2);
  put(18, c.second(), 2);
}

// The zone's answer for one UTC hour: the local time at its start, and whether the
// zone's offset is the same at both ends of the hour (no transition inside it), so that
// the hour's other seconds follow by addition.
struct HourEntry {
  bool filled = false;
  bool shanghai = false;
  int64_t hour = 0;
  bool linear = false;
  absl::CivilSecond start;
  int start_in_hour = 0;  // the local minute and second of the start, as seconds
  char text[20];          // PutCivil of the start
};

// A few recent hours per thread: a record carries several times (a report's time and its
// callback time), often in different hours.
constexpr int kCachedHours = 4;

const HourEntry& HourOf(int64_t hour, bool shanghai) {
  thread_local HourEntry entries[kCachedHours];
  thread_local int next = 0;
  for (const HourEntry& e : entries) {
    if (e.filled && e.hour == hour && e.shanghai == shanghai) return e;
  }
  HourEntry& e = entries[next];
  next = (next + 1) % kCachedHours;
  const absl::TimeZone zone = shanghai ? util::ShanghaiZone() : absl::UTCTimeZone();
  absl::Time begin = absl::FromUnixSeconds(hour * 3600);
  e.filled = true;
  e.shanghai = shanghai;
  e.hour = hour;
  e.linear = zone.At(begin).offset == zone.At(absl::FromUnixSeconds(hour * 3600 + 3599)).offset;
  e.start = absl::ToCivilSecond(begin, zone);
  e.start_in_hour = e.start.minute() * 60 + e.start.second();
  PutCivil(e.text, e.start);
  return e;
}

}  // namespace

void PutTime(OutCursor& out, const util::Time& t) {
  const bool shanghai = t.InShanghai();
  int64_t secs = absl::ToUnixSeconds(t.Instant());  // rounded down, as ToCivilSecond does
  constexpr int64_t kRange = int64_t{1} << 40;      // far beyond any four-digit year
  if (secs < -kRange || secs > kRange) return out.Put(t.MarshalJSON());
  int64_t hour = secs >= 0 ? secs / 3600 : -((-secs + 3599) / 3600);
  const HourEntry& e = HourOf(hour, shanghai);
  absl::CivilSecond c;
  if (e.linear) {
    int64_t into = e.start_in_hour + (secs - hour * 3600);
    if (into < 3600 && e.start.year() >= 0 && e.start.year() <= 9999) {
      // Still the start's local hour: only the minute and second differ.
      char* text = out.Reserve(21);
      std::memcpy(text, e.text, 20);
      text[15] = static_cast<char>('0' + into / 600);
      text[16] = static_cast<char>('0' + into / 60 % 10);
      text[18] = static_cast<char>('0' + into % 60 / 10);
      text[19] = static_cast<char>('0' + into % 10);
      text[20] = '"';
      out.Commit(text + 21);
      return;
    }
    c = e.start + (secs - hour * 3600);
  } else {
    c = absl::ToCivilSecond(t.Instant(), shanghai ? util::ShanghaiZone() : absl::UTCTimeZone());
  }
  if (c.year() < 0 || c.year() > 9999) return out.Put(t.MarshalJSON());
  char* text = out.Reserve(21);
  PutCivil(text, c);
  text[20] = '"';
  out.Commit(text + 21);
}

}  // namespace json
