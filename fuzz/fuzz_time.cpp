// Time::UnmarshalJSON on the raw bytes of a JSON value. A success shows the wall-clock
// text that was read (hour padded, spaces folded, fraction dropped) unless that wall clock
// does not exist in Asia/Shanghai (the skipped hours of its summer time), and its JSON form
// reads back to the same second. A failure clears the value, and its text shows the input
// escaped.
#include <cstdio>
#include <string>
#include <string_view>

#include <absl/time/civil_time.h>
#include <absl/time/time.h>

#include "fuzz_check.h"
#include "util/time.h"

namespace {

// The wall-clock text of an accepted input: "YYYY-MM-DD" + spaces + "H[H]:MM:SS" + fraction.
std::string WallClock(std::string_view raw) {
  std::string_view in = raw.substr(1, raw.size() - 2);
  std::string out(in.substr(0, 10));
  in.remove_prefix(10);
  while (!in.empty() && in.front() == ' ') in.remove_prefix(1);
  out += ' ';
  if (in.size() > 1 && in[1] == ':') out += '0';
  size_t hour_len = in[1] == ':' ? 1 : 2;
  out += in.substr(0, hour_len + 6);
  return out;
}

// Error texts show the input with every byte below 0x20 or above 0x7F escaped.
bool Printable(std::string_view text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c > 0x7f) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view raw = fuzz::AsText(data, size);
  const util::Time before(absl::FromUnixSeconds(1234567890), false);
  util::Time t = before;
  util::Error err = t.UnmarshalJSON(raw);

  if (raw == "null") {
    FUZZ_CHECK(!err, err.Text());
    FUZZ_CHECK(t == before, t.String());
    return 0;
  }
  if (err) {
    FUZZ_CHECK(t == util::Time(), t.String());
    FUZZ_CHECK(err.Text().starts_with("parsing time "), err.Text());
    FUZZ_CHECK(Printable(err.Text()), err.Text());
    return 0;
  }

  FUZZ_CHECK(t.InShanghai(), std::string(raw));
  const std::string shown = t.String();
  const std::string wall = WallClock(raw);
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  FUZZ_CHECK(std::sscanf(wall.c_str(), "%d-%d-%d %d:%d:%d", &y, &mo, &d, &h, &mi, &s) == 6, wall);
  auto lookup = util::ShanghaiZone().At(absl::CivilSecond(y, mo, d, h, mi, s));
  if (lookup.kind != absl::TimeZone::TimeInfo::SKIPPED) {
    FUZZ_CHECK(shown == wall, shown + " | " + wall);
  }

  util::Time again;
  util::Error reread = again.UnmarshalJSON(t.MarshalJSON());
  FUZZ_CHECK(!reread, reread.Text());
  FUZZ_CHECK(again.String() == shown, again.String() + " | " + shown);
  FUZZ_CHECK(again.Instant() <= t.Instant() && t.Instant() < again.Instant() + absl::Seconds(1),
             shown);
  return 0;
}
