// Text converters of the form and XML readers: text into the member types of the records.
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include <fmt/format.h>

#include "api/decode_internal.h"

namespace route::decode {
namespace {

using util::Error;

std::string_view TrimSpace(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

bool ParseBool(std::string_view s, bool* out) {
  for (std::string_view t : {"on", "1", "t", "T", "true", "True", "TRUE"}) {
    if (s == t) return *out = true, true;
  }
  for (std::string_view f : {"0", "f", "F", "false", "False", "FALSE"}) {
    if (s == f) return *out = false, true;
  }
  return false;
}

// Decimal with an optional sign.
bool ParseInt(std::string_view s, int64_t* out) {
  if (s.size() > 1 && s[0] == '+' && s[1] != '-') s.remove_prefix(1);
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), *out);
  return ec == std::errc() && end == s.data() + s.size() && !s.empty();
}

bool EqualFoldAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
    if (x != b[i]) return false;
  }
  return true;
}

// Decimal floating point with an optional sign, and NaN, Inf, Infinity (without regard to
// case; NaN unsigned). A magnitude too large for a double does not convert.
bool ParseDouble(std::string_view s, double* out) {
  if (EqualFoldAscii(s, "nan")) return *out = std::numeric_limits<double>::quiet_NaN(), true;
  bool negative = false;
  std::string_view rest = s;
  if (!rest.empty() && (rest[0] == '+' || rest[0] == '-')) {
    negative = rest[0] == '-';
    rest.remove_prefix(1);
  }
  if (EqualFoldAscii(rest, "inf") || EqualFoldAscii(rest, "infinity")) {
    double inf = std::numeric_limits<double>::infinity();
    *out = negative ? -inf : inf;
    return true;
  }
  if (rest.empty() || rest[0] == '+' || rest[0] == '-' || rest[0] == 'n' || rest[0] == 'N' ||
      rest[0] == 'i' || rest[0] == 'I') {
    return false;
  }
  double v = 0;
  auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), v);
  if (end != rest.data() + rest.size()) return false;
  if (ec == std::errc::result_out_of_range) {
    // Tell overflow from underflow; the text is plain decimal digits by now.
    std::string copy(rest);
    v = std::strtod(copy.c_str(), nullptr);
    if (std::isinf(v)) return false;
  } else if (ec != std::errc()) {
    return false;
  }
  *out = negative ? -v : v;
  return true;
}

Error Unconvertible(std::string_view name, std::string_view type) {
  return Error::Make(fmt::format("error converting value for \"{}\" to {}", name, type));
}

// A Time from form or XML text: the text is read as the content of a JSON string, so the
// same pattern and error texts apply as in JSON bodies.
Error ReadTime(std::string_view text, util::Time* out) {
  std::string quoted;
  quoted.reserve(text.size() + 2);
  quoted += '"';
  quoted += text;
  quoted += '"';
  return out->UnmarshalJSON(quoted);
}

}  // namespace

Error SetFromText(const json::MemberRef& member, std::string_view name, std::string_view text,
                  bool trim) {
  std::string_view scalar = trim ? TrimSpace(text) : text;
  if (auto* s = std::get_if<std::string*>(&member)) {
    **s = json::ToValidUtf8(text);
  } else if (auto* b = std::get_if<bool*>(&member)) {
    if (scalar.empty()) {
      **b = false;
    } else if (!ParseBool(scalar, *b)) {
      return Unconvertible(name, "bool");
    }
  } else if (auto* i = std::get_if<int64_t*>(&member)) {
    if (scalar.empty()) {
      **i = 0;
    } else if (!ParseInt(scalar, *i)) {
      return Unconvertible(name, "int64");
    }
  } else if (auto* d = std::get_if<double*>(&member)) {
    if (scalar.empty()) {
      **d = 0;
    } else if (!ParseDouble(scalar, *d)) {
      return Unconvertible(name, "float64");
    }
  } else if (auto* t = std::get_if<util::Time*>(&member)) {
    if (text.empty()) {
      **t = util::Time();
    } else {
      return ReadTime(text, *t);
    }
  } else if (auto* o = std::get_if<std::optional<util::Time>*>(&member)) {
    if (text.empty()) {
      (*o)->reset();
    } else {
      return ReadTime(text, &(*o)->emplace());
    }
  } else if (auto* oi = std::get_if<std::optional<int64_t>*>(&member)) {
    int64_t n = 0;
    if (scalar.empty()) {
      (*oi)->reset();
    } else if (!ParseInt(scalar, &n)) {
      return Error::Make(fmt::format("{} 必须是整数", name));
    } else {
      **oi = n;
    }
  } else if (auto* os = std::get_if<std::optional<std::string>*>(&member)) {
    if (text.empty()) {
      (*os)->reset();
    } else {
      **os = json::ToValidUtf8(text);
    }
  }
  return {};
}

}  // namespace route::decode
