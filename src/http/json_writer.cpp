#include "http/json_writer.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace json {
namespace {

// For each ASCII byte: 0 = written as is, otherwise the letter of its short escape
// ('n', 'r', 't', '"', '\\') or 'u' for the \u00XX form.
constexpr std::array<char, 128> MakeEscapeTable() {
  std::array<char, 128> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = 'u';
  t['\n'] = 'n';
  t['\r'] = 'r';
  t['\t'] = 't';
  t['"'] = '"';
  t['\\'] = '\\';
  t['<'] = 'u';
  t['>'] = 'u';
  t['&'] = 'u';
  return t;
}
constexpr std::array<char, 128> kEscape = MakeEscapeTable();
constexpr char kHex[] = "0123456789abcdef";

// Length of the valid UTF-8 sequence starting at s[i] (2-4), or 0 when the bytes there are
// not one (overlong forms, surrogates and code points above U+10FFFF are invalid).
size_t Utf8SequenceLength(std::string_view s, size_t i) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
  auto cont = [&](size_t k) { return i + k < s.size() && (b(k) & 0xC0) == 0x80; };
  unsigned char c = b(0);
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (!cont(1) || !cont(2)) return 0;
    if (c == 0xE0 && b(1) < 0xA0) return 0;   // overlong
    if (c == 0xED && b(1) >= 0xA0) return 0;  // surrogate
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    if (c == 0xF0 && b(1) < 0x90) return 0;   // overlong
    if (c == 0xF4 && b(1) >= 0x90) return 0;  // above U+10FFFF
    return 4;
  }
  return 0;
}

}  // namespace

void AppendQuoted(std::string* out, std::string_view text) {
  out->reserve(out->size() + text.size() + 2);
  out->push_back('"');
  size_t start = 0;  // first byte not yet copied
  size_t i = 0;
  auto flush = [&] { out->append(text.data() + start, i - start); };
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      char e = kEscape[c];
      if (e == 0) {
        ++i;
        continue;
      }
      flush();
      out->push_back('\\');
      if (e == 'u') {
        out->append("u00");
        out->push_back(kHex[c >> 4]);
        out->push_back(kHex[c & 0xF]);
      } else {
        out->push_back(e);
      }
      start = ++i;
      continue;
    }
    size_t n = Utf8SequenceLength(text, i);
    if (n == 0) {
      flush();
      out->append("\\ufffd");
      start = ++i;
      continue;
    }
    // U+2028 and U+2029 (E2 80 A8 / E2 80 A9) break JavaScript string literals.
    if (n == 3 && c == 0xE2 && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(text[i + 2]) & 0xFE) == 0xA8) {
      flush();
      out->append(static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029");
      i += 3;
      start = i;
      continue;
    }
    i += n;
  }
  flush();
  out->push_back('"');
}

void AppendDouble(std::string* out, double value, bool exponent_two_digits) {
  if (value == 0) {
    out->append(std::signbit(value) ? "-0" : "0");
    return;
  }
  double magnitude = std::fabs(value);
  char buf[64];
  if (magnitude >= 1e-6 && magnitude < 1e15) {
    // Plain notation below 1e15: to_chars's shortest round-trip form in fixed notation has
    // the shortest digits placed by the exponent. (Above, it writes every digit of the
    // integer value, not the shortest ones followed by zeros.)
    auto fixed = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
    out->append(buf, fixed.ptr);
    return;
  }
  // Otherwise the shortest round-trip digits come from to_chars in scientific form
  // ("d.ddde+XX"); the notation is then chosen by magnitude.
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<size_t>(res.ptr - buf));
  bool negative = sci.front() == '-';
  if (negative) sci.remove_prefix(1);
  size_t e_pos = sci.find('e');
  // At most 17 significant digits; kept on the stack (this runs for every number answered).
  char digit_buf[32];
  size_t ndigits = 0;
  for (char c : sci.substr(0, e_pos)) {
    if (c != '.' && ndigits < sizeof digit_buf) digit_buf[ndigits++] = c;
  }
  std::string_view digits(digit_buf, ndigits);
  std::string_view exp_text = sci.substr(e_pos + 1);
  if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
  int exponent = 0;
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);
  if (negative) out->push_back('-');
  if (magnitude < 1e-6 || magnitude >= 1e21) {
    out->push_back(digits[0]);
    if (digits.size() > 1) {
      out->push_back('.');
      out->append(digits.substr(1));
    }
    out->push_back('e');
    out->push_back(exponent < 0 ? '-' : '+');
    int abs_exp = std::abs(exponent);
    if (exponent_two_digits && abs_exp < 10) out->push_back('0');
    char exp_buf[8];
    auto exp_end = std::to_chars(exp_buf, exp_buf + sizeof exp_buf, abs_exp);
    out->append(exp_buf, exp_end.ptr);
    return;
  }
  int int_digits = exponent + 1;  // digits before the decimal point
  if (static_cast<size_t>(int_digits) >= digits.size()) {
    out->append(digits);
    out->append(static_cast<size_t>(int_digits) - digits.size(), '0');
  } else {
    out->append(digits.substr(0, static_cast<size_t>(int_digits)));
    out->push_back('.');
    out->append(digits.substr(static_cast<size_t>(int_digits)));
  }
}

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

void AppendTime(std::string* out, const util::Time& t) {
  const bool shanghai = t.InShanghai();
  int64_t secs = absl::ToUnixSeconds(t.Instant());  // rounded down, as ToCivilSecond does
  constexpr int64_t kRange = int64_t{1} << 40;      // far beyond any four-digit year
  if (secs < -kRange || secs > kRange) {
    out->append(t.MarshalJSON());
    return;
  }
  int64_t hour = secs >= 0 ? secs / 3600 : -((-secs + 3599) / 3600);
  const HourEntry& e = HourOf(hour, shanghai);
  char text[21];
  absl::CivilSecond c;
  if (e.linear) {
    int64_t into = e.start_in_hour + (secs - hour * 3600);
    if (into < 3600 && e.start.year() >= 0 && e.start.year() <= 9999) {
      // Still the start's local hour: only the minute and second differ.
      std::memcpy(text, e.text, 20);
      text[15] = static_cast<char>('0' + into / 600);
      text[16] = static_cast<char>('0' + into / 60 % 10);
      text[18] = static_cast<char>('0' + into % 60 / 10);
      text[19] = static_cast<char>('0' + into % 10);
      text[20] = '"';
      out->append(text, 21);
      return;
    }
    c = e.start + (secs - hour * 3600);
  } else {
    c = absl::ToCivilSecond(t.Instant(), shanghai ? util::ShanghaiZone() : absl::UTCTimeZone());
  }
  if (c.year() < 0 || c.year() > 9999) {
    out->append(t.MarshalJSON());
    return;
  }
  PutCivil(text, c);
  text[20] = '"';
  out->append(text, 21);
}

void Writer::BeforeValue() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (!has_element_.empty()) {
    if (has_element_.back()) out_->push_back(',');
    has_element_.back() = 1;
  }
}

void Writer::BeginObject() {
  BeforeValue();
  out_->push_back('{');
  has_element_.push_back(0);
}

void Writer::EndObject() {
  out_->push_back('}');
  has_element_.pop_back();
}

void Writer::BeginArray() {
  BeforeValue();
  out_->push_back('[');
  has_element_.push_back(0);
}

void Writer::EndArray() {
  out_->push_back(']');
  has_element_.pop_back();
}

void Writer::Key(std::string_view key) {
  BeforeValue();
  // Member names are nearly always plain ASCII: copied as they are.
  bool plain = true;
  for (char ch : key) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c >= 0x80 || kEscape[c] != 0) {
      plain = false;
      break;
    }
  }
  char quoted[64];
  if (plain && key.size() + 2 <= sizeof quoted) {
    quoted[0] = '"';
    key.copy(quoted + 1, key.size());
    quoted[key.size() + 1] = '"';
    out_->append(quoted, key.size() + 2);
  } else if (plain) {
    out_->push_back('"');
    out_->append(key);
    out_->push_back('"');
  } else {
    AppendQuoted(out_, key);
  }
  out_->push_back(':');
  after_key_ = true;
}

void Writer::WrittenKey(std::string_view quoted_key_and_colon) {
  BeforeValue();
  out_->append(quoted_key_and_colon);
  after_key_ = true;
}

void Writer::String(std::string_view text) {
  BeforeValue();
  AppendQuoted(out_, text);
}

void Writer::Int(int64_t value) {
  BeforeValue();
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, value);
  out_->append(buf, res.ptr);
}

void Writer::Bool(bool value) {
  BeforeValue();
  out_->append(value ? "true" : "false");
}

void Writer::Null() {
  BeforeValue();
  out_->append("null");
}

util::Error Writer::Double(double value) {
  if (!std::isfinite(value)) {
    const char* name = std::isnan(value) ? "NaN" : (value > 0 ? "+Inf" : "-Inf");
    util::Error err = util::Error::Make(std::string("json: unsupported value: ") + name);
    if (!failure_) failure_ = err;
    return err;
  }
  BeforeValue();
  AppendDouble(out_, value);
  return {};
}

void Writer::Time(const util::Time& t) {
  BeforeValue();
  AppendTime(out_, t);
}

void Writer::Raw(std::string_view fragment) {
  BeforeValue();
  out_->append(fragment);
}

}  // namespace json
