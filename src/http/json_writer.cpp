#include "http/json_writer.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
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
  // The shortest round-trip digits come from to_chars in scientific form ("d.ddde+XX"); the
  // notation is then chosen by magnitude, which to_chars's own choice does not follow.
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<size_t>(res.ptr - buf));
  bool negative = sci.front() == '-';
  if (negative) sci.remove_prefix(1);
  size_t e_pos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_pos)) {
    if (c != '.') digits.push_back(c);
  }
  int exponent = std::atoi(std::string(sci.substr(e_pos + 1)).c_str());

  if (negative) out->push_back('-');
  double magnitude = std::fabs(value);
  if (magnitude < 1e-6 || magnitude >= 1e21) {
    out->push_back(digits[0]);
    if (digits.size() > 1) {
      out->push_back('.');
      out->append(digits, 1);
    }
    out->push_back('e');
    out->push_back(exponent < 0 ? '-' : '+');
    int abs_exp = std::abs(exponent);
    if (exponent_two_digits && abs_exp < 10) out->push_back('0');
    out->append(std::to_string(abs_exp));
    return;
  }
  int int_digits = exponent + 1;  // digits before the decimal point
  if (int_digits <= 0) {
    out->append("0.");
    out->append(static_cast<size_t>(-int_digits), '0');
    out->append(digits);
  } else if (static_cast<size_t>(int_digits) >= digits.size()) {
    out->append(digits);
    out->append(static_cast<size_t>(int_digits) - digits.size(), '0');
  } else {
    out->append(digits, 0, static_cast<size_t>(int_digits));
    out->push_back('.');
    out->append(digits, static_cast<size_t>(int_digits));
  }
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
  AppendQuoted(out_, key);
  out_->push_back(':');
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

void Writer::Raw(std::string_view fragment) {
  BeforeValue();
  out_->append(fragment);
}

}  // namespace json
