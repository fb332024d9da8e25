/*
 * Turns a TOML value of one kind into the text, flag or integer that a setting asks for. ToText,
 * ToFlag and ToInteger test the node's kind in turn; tables, arrays, dates and times match no
 * branch and end in Unconvertible, which names the kind through KindName. Text wanted as an
 * integer goes on to ParseInteger. A failed conversion returns before *out is written, so the
 * caller's value stays as it was.
 */
#include "startup/lenient.h"

#include <array>
#include <charconv>
#include <cmath>

#include <fmt/format.h>

namespace config {
namespace {

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  // 99 is above each base in use, so the caller's one test against the base rejects stray
  // characters and digits that are too large alike.
  return 99;
}

// The shortest decimal form without an exponent; infinities and NaN by name.
std::string FloatText(double f) {
  if (std::isnan(f)) return "NaN";
  if (std::isinf(f)) return f > 0 ? "+Inf" : "-Inf";
  std::array<char, 400> buf;  // a double in fixed notation needs at most ~330 characters
  // Without a precision, to_chars writes the fewest digits that read back as the same double: 0.1
  // gives "0.1" and 2.0 gives "2".
  auto res = std::to_chars(buf.data(), buf.data() + buf.size(), f, std::chars_format::fixed);
  return std::string(buf.data(), res.ptr);
}

util::Error Unconvertible(const toml::node& value, std::string_view want) {
  return util::Error::Make(fmt::format("expected {}, got {}", want, KindName(value)));
}

}  // namespace

std::string_view KindName(const toml::node& value) {
  switch (value.type()) {
    case toml::node_type::table:
      return "table";
    case toml::node_type::array:
      return "array";
    case toml::node_type::string:
      return "text";
    case toml::node_type::integer:
      return "integer";
    case toml::node_type::floating_point:
      return "floating-point number";
    case toml::node_type::boolean:
      return "flag";
    case toml::node_type::date:
      return "date";
    case toml::node_type::time:
      return "time";
    case toml::node_type::date_time:
      return "date-time";
    default:
      return "nothing";
  }
}

util::Error ParseInteger(std::string_view text, int64_t* out) {
  auto invalid = [&] {
    return util::Error::Make(fmt::format("cannot parse \"{}\" as an integer", text));
  };
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return invalid();
  int base = 10;
  // After a base prefix an "_" may follow at once ("0x_ff"); elsewhere it must stand
  // between two digits.
  bool after_digit = false;
  if (s.size() >= 2 && s[0] == '0') {
    // Setting this bit lowers an ASCII letter, so "0X1F" and "0x1f" read the same.
    char p = static_cast<char>(s[1] | 0x20);
    if (p == 'x' || p == 'o' || p == 'b') {
      base = p == 'x' ? 16 : (p == 'o' ? 8 : 2);
      s.remove_prefix(2);
      after_digit = true;
      if (s.empty()) return invalid();
    } else {
      // "017" gives 15 and "08" fails on its 8; a lone "0" does not get here and is read as
      // decimal.
      base = 8;  // a leading "0" makes the rest octal
    }
  }
  const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  uint64_t magnitude = 0;
  bool any_digit = false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '_') {
      if (!after_digit || i + 1 == s.size() || s[i + 1] == '_') return invalid();
      continue;
    }
    int d = DigitValue(c);
    if (d >= base) return invalid();
    any_digit = true;
    after_digit = true;
    // Tested before multiplying, so magnitude cannot wrap. At the last digit of
    // 9223372036854775808, magnitude is 922337203685477580 and d is 8: the quotient is
    // 922337203685477579, so the number is refused. With a minus sign the limit is one higher, the
    // quotient equals magnitude and the lowest 64-bit integer passes.
    if (magnitude > (limit - static_cast<uint64_t>(d)) / static_cast<uint64_t>(base)) {
      return util::Error::Make(
          fmt::format("cannot parse \"{}\" as an integer: value out of range", text));
    }
    magnitude = magnitude * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
  }
  if (!any_digit) return invalid();
  *out = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
  return {};
}

util::Error ToText(const toml::node& value, std::string* out) {
  if (const auto* s = value.as_string()) {
    *out = s->get();
  } else if (const auto* b = value.as_boolean()) {
    out->assign(1, b->get() ? '1' : '0');
  } else if (const auto* i = value.as_integer()) {
    *out = std::to_string(i->get());
  } else if (const auto* f = value.as_floating_point()) {
    *out = FloatText(f->get());
  } else {
    return Unconvertible(value, "text");
  }
  return {};
}

util::Error ToFlag(const toml::node& value, bool* out) {
  if (const auto* b = value.as_boolean()) {
    *out = b->get();
  } else if (const auto* i = value.as_integer()) {
    *out = i->get() != 0;
  } else if (const auto* f = value.as_floating_point()) {
    *out = f->get() != 0;
  } else if (const auto* s = value.as_string()) {
    const std::string& t = s->get();
    // Text must be one of these spellings: "2" is an error, although the integer 2 counts as true.
    if (t.empty() || t == "0" || t == "f" || t == "F" || t == "FALSE" || t == "false" ||
        t == "False") {
      *out = false;
    } else if (t == "1" || t == "t" || t == "T" || t == "TRUE" || t == "true" || t == "True") {
      *out = true;
    } else {
      return util::Error::Make(fmt::format("cannot parse \"{}\" as a flag", t));
    }
  } else {
    return Unconvertible(value, "a flag");
  }
  return {};
}

util::Error ToInteger(const toml::node& value, int64_t* out) {
  if (const auto* i = value.as_integer()) {
    *out = i->get();
  } else if (const auto* f = value.as_floating_point()) {
    // Truncation goes towards zero: 2.9 gives 2 and -2.9 gives -2. NaN fails both comparisons, so
    // the negated test below rejects it.
    double t = std::trunc(f->get());
    // Only values inside [-2^63, 2^63) truncate to a 64-bit integer.
    if (!(t >= -9223372036854775808.0 && t < 9223372036854775808.0)) {
      return util::Error::Make(
          fmt::format("floating-point number {} is outside the integer range", f->get()));
    }
    *out = static_cast<int64_t>(t);
  } else if (const auto* b = value.as_boolean()) {
    *out = b->get() ? 1 : 0;
  } else if (const auto* s = value.as_string()) {
    // Empty text counts as 0 and is handled here because ParseInteger refuses it.
    if (s->get().empty()) {
      *out = 0;
      return {};
    }
    return ParseInteger(s->get(), out);
  } else {
    return Unconvertible(value, "an integer");
  }
  return {};
}

}  // namespace config
