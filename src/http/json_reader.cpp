// A small strict scanner of our own rather than a library parser, because the reader must
// give exact error texts, accept invalid UTF-8 in strings (read as U+FFFD), hand Time
// members the raw bytes of their value, fall back to keys without regard to case, let later
// duplicates win, and never recurse (100,000 nested arrays must give an error, not a stack
// overflow).
#include "http/json_reader.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

namespace json {
namespace {

using util::Error;

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHex(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
int HexValue(char c) {
  if (IsDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

void AppendUtf8(std::string* out, uint32_t r) {
  if (r < 0x80) {
    out->push_back(static_cast<char>(r));
  } else if (r < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (r >> 6)));
    out->push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else if (r < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (r >> 12)));
    out->push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (r >> 18)));
    out->push_back(static_cast<char>(0x80 | ((r >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (r & 0x3F)));
  }
}

constexpr uint32_t kReplacement = 0xFFFD;

// The length of the well-formed UTF-8 sequence at s[i] (a byte >= 0x80), 0 if it is not
// one (overlong forms, surrogates and values above U+10FFFF are not).
size_t Utf8SequenceLength(std::string_view s, size_t i) {
  auto at = [&](size_t k) -> unsigned { return static_cast<unsigned char>(s[k]); };
  unsigned c = at(i);
  size_t len;
  unsigned lo = 0x80, hi = 0xBF;  // the range of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  if (at(i + 1) < lo || at(i + 1) > hi) return 0;
  for (size_t k = 2; k < len; ++k) {
    if (at(i + k) < 0x80 || at(i + k) > 0xBF) return 0;
  }
  return len;
}

// A byte written for an error text: in single quotes, with the escapes of a quoted string.
// Bytes from 0x80 are shown as the character U+0080..U+00FF of the same number.
std::string QuoteChar(unsigned char c) {
  switch (c) {
    case '\'':
      return "'\\''";
    case '"':
      return "'\"'";
    case '\\':
      return "'\\\\'";
    case '\a':
      return "'\\a'";
    case '\b':
      return "'\\b'";
    case '\f':
      return "'\\f'";
    case '\n':
      return "'\\n'";
    case '\r':
      return "'\\r'";
    case '\t':
      return "'\\t'";
    case '\v':
      return "'\\v'";
    default:
      break;
  }
  if (c < 0x20 || c == 0x7F) return fmt::format("'\\x{:02x}'", c);
  if ((c >= 0x80 && c <= 0xA0) || c == 0xAD) return fmt::format("'\\u{:04x}'", c);
  std::string out = "'";
  AppendUtf8(&out, c);
  out += '\'';
  return out;
}

// The syntax check of a whole document: an explicit stack of open containers in place of
// recursion.
class Checker {
 public:
  explicit Checker(std::string_view doc) : s_(doc) {}

  Error Run() {
    bool want_value = true;
    for (;;) {
      if (want_value) {
        SkipSpace();
        if (AtEnd()) return End();
        char c = s_[p_];
        if (c == '[' || c == '{') {
          stack_.push_back(c);
          if (stack_.size() > kMaxDepth) return Bad("exceeded max depth");
          ++p_;
          SkipSpace();
          if (AtEnd()) return End();
          char close = c == '[' ? ']' : '}';
          if (s_[p_] == close) {
            ++p_;
            stack_.pop_back();
            want_value = false;
          } else if (c == '{') {
            if (Error e = Key()) return e;
          }
          continue;
        }
        if (Error e = Scalar()) return e;
        want_value = false;
        continue;
      }
      SkipSpace();
      if (stack_.empty()) return AtEnd() ? Error() : Bad("after top-level value");
      if (AtEnd()) return End();
      char c = s_[p_];
      bool in_array = stack_.back() == '[';
      if (c == ',') {
        ++p_;
        if (!in_array) {
          SkipSpace();
          if (AtEnd()) return End();
          if (Error e = Key()) return e;
        }
        want_value = true;
      } else if (c == (in_array ? ']' : '}')) {
        ++p_;
        stack_.pop_back();
      } else {
        return Bad(in_array ? "after array element" : "after object key:value pair");
      }
    }
  }

 private:
  bool AtEnd() const { return p_ >= s_.size(); }
  void SkipSpace() {
    while (!AtEnd() && IsSpace(s_[p_])) ++p_;
  }
  Error End() const { return Error::Make("unexpected end of JSON input"); }
  Error Bad(std::string_view context) const {
    return Error::Make("invalid character " + QuoteChar(static_cast<unsigned char>(s_[p_])) + " " +
                       std::string(context));
  }

  // An object key and its colon; the position is at the key's first byte.
  Error Key() {
    if (s_[p_] != '"') return Bad("looking for beginning of object key string");
    if (Error e = String()) return e;
    SkipSpace();
    if (AtEnd()) return End();
    if (s_[p_] != ':') return Bad("after object key");
    ++p_;
    return {};
  }

  Error Scalar() {
    char c = s_[p_];
    if (c == '"') return String();
    if (c == '-' || IsDigit(c)) return Number();
    if (c == 't') return Literal("true");
    if (c == 'f') return Literal("false");
    if (c == 'n') return Literal("null");
    return Bad("looking for beginning of value");
  }

  Error String() {
    ++p_;  // the opening quote
    for (;;) {
      if (AtEnd()) return End();
      unsigned char c = static_cast<unsigned char>(s_[p_]);
      if (c == '"') {
        ++p_;
        return {};
      }
      if (c == '\\') {
        ++p_;
        if (AtEnd()) return End();
        char e = s_[p_];
        if (e == 'u') {
          ++p_;
          for (int i = 0; i < 4; ++i, ++p_) {
            if (AtEnd()) return End();
            if (!IsHex(s_[p_])) return Bad("in \\u hexadecimal character escape");
          }
          continue;
        }
        if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos) {
          return Bad("in string escape code");
        }
        ++p_;
        continue;
      }
      if (c < 0x20) return Bad("in string literal");
      ++p_;
    }
  }

  Error Digits() {
    while (!AtEnd() && IsDigit(s_[p_])) ++p_;
    return {};
  }

  Error Number() {
    if (s_[p_] == '-') {
      ++p_;
      if (AtEnd()) return End();
      if (!IsDigit(s_[p_])) return Bad("in numeric literal");
    }
    if (s_[p_] == '0') {
      ++p_;
    } else {
      Digits();
    }
    if (!AtEnd() && s_[p_] == '.') {
      ++p_;
      if (AtEnd()) return End();
      if (!IsDigit(s_[p_])) return Bad("after decimal point in numeric literal");
      Digits();
    }
    if (!AtEnd() && (s_[p_] == 'e' || s_[p_] == 'E')) {
      ++p_;
      if (AtEnd()) return End();
      if (s_[p_] == '+' || s_[p_] == '-') {
        ++p_;
        if (AtEnd()) return End();
      }
      if (!IsDigit(s_[p_])) return Bad("in exponent of numeric literal");
      Digits();
    }
    return {};
  }

  Error Literal(std::string_view word) {
    for (size_t i = 1; i < word.size(); ++i) {
      ++p_;
      if (AtEnd()) return End();
      if (s_[p_] != word[i]) {
        return Bad(fmt::format("in literal {} (expecting {})", word,
                               QuoteChar(static_cast<unsigned char>(word[i]))));
      }
    }
    ++p_;
    return {};
  }

  std::string_view s_;
  size_t p_ = 0;
  std::string stack_;  // '[' or '{' per open container
};

enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject };

struct Value {
  Kind kind;
  std::string_view raw;
};

// The value starting at doc[pos] of a checked document, with its raw bytes.
Value ValueAt(std::string_view doc, size_t pos) {
  auto string_end = [&](size_t p) {  // p at an opening quote; returns past the closing one
    for (++p; doc[p] != '"'; ++p) {
      if (doc[p] == '\\') ++p;
    }
    return p + 1;
  };
  char c = doc[pos];
  switch (c) {
    case '"':
      return {Kind::kString, doc.substr(pos, string_end(pos) - pos)};
    case 't':
      return {Kind::kBool, doc.substr(pos, 4)};
    case 'f':
      return {Kind::kBool, doc.substr(pos, 5)};
    case 'n':
      return {Kind::kNull, doc.substr(pos, 4)};
    case '[':
    case '{': {
      size_t depth = 0, p = pos;
      do {
        char d = doc[p];
        if (d == '"') {
          p = string_end(p);
          continue;
        }
        if (d == '[' || d == '{') ++depth;
        if (d == ']' || d == '}') --depth;
        ++p;
      } while (depth > 0);
      return {c == '[' ? Kind::kArray : Kind::kObject, doc.substr(pos, p - pos)};
    }
    default: {
      size_t p = pos;
      while (p < doc.size() &&
             std::string_view("0123456789+-.eE").find(doc[p]) != std::string_view::npos) {
        ++p;
      }
      return {Kind::kNumber, doc.substr(pos, p - pos)};
    }
  }
}

const char* KindName(Kind kind) {
  switch (kind) {
    case Kind::kNull:
      return "null";
    case Kind::kBool:
      return "bool";
    case Kind::kNumber:
      return "number";
    case Kind::kString:
      return "string";
    case Kind::kArray:
      return "array";
    case Kind::kObject:
      return "object";
  }
  return "value";
}

// Parses a JSON number token as a double; false when its magnitude is too large. Values
// too small for a double read as zero or the nearest subnormal.
bool ParseDouble(std::string_view token, double* out) {
  auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), *out);
  if (ec == std::errc()) return end == token.data() + token.size();
  if (ec != std::errc::result_out_of_range) return false;
  // from_chars does not tell overflow from underflow; strtod does (the token is a checked
  // JSON number, so the C locale's decimal point is not in play).
  std::string copy(token);
  double v = std::strtod(copy.c_str(), nullptr);
  if (std::isinf(v)) return false;
  *out = v;
  return true;
}

class RecordReader {
 public:
  RecordReader(std::string_view record, std::string_view key) : record_(record), key_(key) {}

  // Stores one member value; returns an error that stops the reading (Time's own).
  // Wrong kinds are kept in *first (only the first one) and reading goes on.
  Error Store(const MemberRef& member, const Value& v, Error* first) const {
    return std::visit([&](auto ptr) { return Put(ptr, v, first); }, member);
  }

 private:
  Error Put(std::monostate, const Value&, Error*) const { return {}; }

  Error Put(std::string* m, const Value& v, Error* first) const {
    if (v.kind == Kind::kString) {
      *m = Unquote(v.raw);
    } else if (v.kind != Kind::kNull) {
      Wrong(KindName(v.kind), "string", first);
    }
    return {};
  }
  Error Put(bool* m, const Value& v, Error* first) const {
    if (v.kind == Kind::kBool) {
      *m = v.raw == "true";
    } else if (v.kind != Kind::kNull) {
      Wrong(KindName(v.kind), "bool", first);
    }
    return {};
  }
  Error Put(int64_t* m, const Value& v, Error* first) const {
    if (v.kind == Kind::kNumber) {
      int64_t n = 0;
      auto [end, ec] = std::from_chars(v.raw.data(), v.raw.data() + v.raw.size(), n);
      if (ec == std::errc() && end == v.raw.data() + v.raw.size()) {
        *m = n;
      } else {
        Wrong("number " + std::string(v.raw), "int64", first);
      }
    } else if (v.kind != Kind::kNull) {
      Wrong(KindName(v.kind), "int64", first);
    }
    return {};
  }
  Error Put(double* m, const Value& v, Error* first) const {
    if (v.kind == Kind::kNumber) {
      double d = 0;
      if (ParseDouble(v.raw, &d)) {
        *m = d;
      } else {
        Wrong("number " + std::string(v.raw), "float64", first);
      }
    } else if (v.kind != Kind::kNull) {
      Wrong(KindName(v.kind), "float64", first);
    }
    return {};
  }
  // A value member hands every value, null included, to Time's own reader.
  Error Put(util::Time* m, const Value& v, Error*) const { return m->UnmarshalJSON(v.raw); }
  // An optional member takes null as absent; any other value makes a new Time.
  Error Put(std::optional<util::Time>* m, const Value& v, Error*) const {
    if (v.kind == Kind::kNull) {
      m->reset();
      return {};
    }
    return m->emplace().UnmarshalJSON(v.raw);
  }

  // An optional integer takes null as absent and an integer number as its value; any
  // other value stops the reading.
  Error Put(std::optional<int64_t>* m, const Value& v, Error*) const {
    if (v.kind == Kind::kNull) {
      m->reset();
      return {};
    }
    int64_t n = 0;
    if (v.kind == Kind::kNumber) {
      auto [end, ec] = std::from_chars(v.raw.data(), v.raw.data() + v.raw.size(), n);
      if (ec == std::errc() && end == v.raw.data() + v.raw.size()) {
        *m = n;
        return {};
      }
    }
    return Error::Make(fmt::format("{} 必须是整数", key_));
  }
  Error Put(std::optional<std::string>* m, const Value& v, Error* first) const {
    if (v.kind == Kind::kString) {
      *m = Unquote(v.raw);
    } else if (v.kind == Kind::kNull) {
      m->reset();
    } else {
      Wrong(KindName(v.kind), "string", first);
    }
    return {};
  }

  void Wrong(std::string_view value, std::string_view type, Error* first) const {
    if (*first) return;
    *first =
        Error::Make(fmt::format("json: cannot unmarshal {} into Go struct field {}.{} of type {}",
                                value, record_, key_, type));
  }

  std::string_view record_;
  std::string_view key_;
};

size_t SkipSpace(std::string_view doc, size_t p) {
  while (p < doc.size() && IsSpace(doc[p])) ++p;
  return p;
}

}  // namespace

Error Validate(std::string_view doc) { return Checker(doc).Run(); }

std::string Unquote(std::string_view token) {
  std::string_view s = token.substr(1, token.size() - 2);
  std::string out;
  out.reserve(s.size());
  auto hex4 = [&](size_t at, uint32_t* r) {  // the four hex digits at s[at]
    if (at + 4 > s.size()) return false;
    uint32_t v = 0;
    for (size_t k = 0; k < 4; ++k) {
      if (!IsHex(s[at + k])) return false;
      v = v * 16 + HexValue(s[at + k]);
    }
    *r = v;
    return true;
  };
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '\\' && i + 1 < s.size()) {
      char e = s[i + 1];
      i += 2;
      switch (e) {
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          uint32_t r = kReplacement;
          if (!hex4(i, &r)) break;
          i += 4;
          if (r >= 0xD800 && r < 0xE000) {
            uint32_t lo = 0;
            if (r < 0xDC00 && i + 1 < s.size() && s[i] == '\\' && s[i + 1] == 'u' &&
                hex4(i + 2, &lo) && lo >= 0xDC00 && lo < 0xE000) {
              r = 0x10000 + ((r - 0xD800) << 10) + (lo - 0xDC00);
              i += 6;
            } else {
              r = kReplacement;
            }
          }
          AppendUtf8(&out, r);
          break;
        }
        default:  // " \ /
          out += e;
          break;
      }
      continue;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    size_t len = Utf8SequenceLength(s, i);
    if (len == 0) {
      AppendUtf8(&out, kReplacement);
      ++i;
    } else {
      out.append(s.substr(i, len));
      i += len;
    }
  }
  return out;
}

std::string ToValidUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      out += text[i++];
      continue;
    }
    size_t len = Utf8SequenceLength(text, i);
    if (len == 0) {
      AppendUtf8(&out, kReplacement);
      ++i;
    } else {
      out.append(text.substr(i, len));
      i += len;
    }
  }
  return out;
}

bool EqualFoldKey(std::string_view key, std::string_view name) {
  auto upper = [](unsigned char c) -> unsigned char {
    return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c;
  };
  size_t i = 0, j = 0;
  while (i < key.size() && j < name.size()) {
    unsigned char n = upper(static_cast<unsigned char>(name[j]));
    if (key.substr(i, 2) == "\xC5\xBF") {  // U+017F LATIN SMALL LETTER LONG S
      if (n != 'S') return false;
      i += 2;
    } else if (key.substr(i, 3) == "\xE2\x84\xAA") {  // U+212A KELVIN SIGN
      if (n != 'K') return false;
      i += 3;
    } else {
      if (upper(static_cast<unsigned char>(key[i])) != n) return false;
      ++i;
    }
    ++j;
  }
  return i == key.size() && j == name.size();
}

Error ArrayElements(std::string_view doc, std::vector<std::string_view>* out, bool* is_array) {
  out->clear();
  *is_array = false;
  if (Error e = Validate(doc)) return e;
  size_t p = SkipSpace(doc, 0);
  if (doc[p] != '[') return {};
  *is_array = true;
  ++p;  // past '['
  for (;;) {
    p = SkipSpace(doc, p);
    if (doc[p] == ']') break;
    if (doc[p] == ',') p = SkipSpace(doc, p + 1);
    Value value = ValueAt(doc, p);
    out->push_back(value.raw);
    p += value.raw.size();
  }
  return {};
}

Error ReadRecord(std::string_view doc, std::string_view record,
                 const std::function<Target(std::string_view key)>& lookup) {
  if (Error e = Validate(doc)) return e;
  size_t p = SkipSpace(doc, 0);
  Value top = ValueAt(doc, p);
  if (top.kind == Kind::kNull) return {};
  if (top.kind != Kind::kObject) {
    return Error::Make(fmt::format("json: cannot unmarshal {} into Go value of type {}",
                                   KindName(top.kind), record));
  }
  Error first;
  ++p;  // past '{'
  for (;;) {
    p = SkipSpace(doc, p);
    if (doc[p] == '}') break;
    if (doc[p] == ',') p = SkipSpace(doc, p + 1);
    Value key = ValueAt(doc, p);
    p = SkipSpace(doc, p + key.raw.size()) + 1;  // past ':'
    p = SkipSpace(doc, p);
    Value value = ValueAt(doc, p);
    p += value.raw.size();
    Target target = lookup(Unquote(key.raw));
    if (Error e = RecordReader(record, target.json_key).Store(target.member, value, &first)) {
      return e;
    }
  }
  return first;
}

}  // namespace json
