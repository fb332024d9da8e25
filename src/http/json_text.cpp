#include <algorithm>
#include <array>

#include "http/json_text.h"

namespace json {
namespace {

// The spare room a cursor takes beyond a request, within the string's capacity, so that
// the next few values need no resize of their own.
constexpr size_t kGrowStep = 1024;

// Byte classes of the quoting: what a byte is as the first byte of a character.
enum ByteClass : unsigned char {
  kPlainAscii,  // written as it is
  kEscaped,     // a control, ", \, <, > or &
  kLead2,       // C2-DF: a 2-byte sequence
  kLead3,       // E1, E3-EC, EE, EF: a 3-byte sequence without special cases
  kLeadE2,      // E2: a 3-byte sequence, U+2028 and U+2029 among them
  kOther,       // E0, ED and F0-F4 (sequences with range checks), or not a first byte
};

constexpr std::array<ByteClass, 256> MakeByteClasses() {
  std::array<ByteClass, 256> t{};
  for (int c = 0; c < 0x80; ++c) t[c] = c < 0x20 ? kEscaped : kPlainAscii;
  for (int c : {'"', '\\', '<', '>', '&'}) t[c] = kEscaped;
  for (int c = 0x80; c < 0x100; ++c) t[c] = kOther;
  for (int c = 0xC2; c <= 0xDF; ++c) t[c] = kLead2;
  for (int c = 0xE1; c <= 0xEF; ++c) t[c] = kLead3;
  t[0xE2] = kLeadE2;
  t[0xED] = kOther;
  return t;
}
constexpr std::array<ByteClass, 256> kByteClass = MakeByteClasses();

// For each ASCII byte to escape: the letter of its short escape ('n', 'r', 't', '"',
// '\\') or 'u' for the \u00XX form.
constexpr std::array<char, 128> MakeEscapeLetters() {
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
constexpr std::array<char, 128> kEscapeLetter = MakeEscapeLetters();
constexpr char kHex[] = "0123456789abcdef";

bool IsContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// The length of the start of s that is written as it is: plain ASCII and the common valid
// 2- and 3-byte sequences. It stops before anything that needs a closer look.
size_t PlainPrefix(std::string_view s) {
  const auto* b = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  size_t i = 0;
  while (i < n) {
    switch (kByteClass[b[i]]) {
      case kPlainAscii:
        ++i;
        continue;
      case kLead2:
        if (i + 1 < n && IsContinuation(b[i + 1])) {
          i += 2;
          continue;
        }
        return i;
      case kLeadE2:
        // E2 80 A8 and E2 80 A9 are U+2028 and U+2029.
        if (i + 2 < n && b[i + 1] == 0x80 && (b[i + 2] & 0xFE) == 0xA8) return i;
        [[fallthrough]];
      case kLead3:
        if (i + 2 < n && IsContinuation(b[i + 1]) && IsContinuation(b[i + 2])) {
          i += 3;
          continue;
        }
        return i;
      default:
        return i;
    }
  }
  return i;
}

// Length of the valid UTF-8 sequence starting at s[i] (2-4), or 0 when the bytes there are
// not one (overlong forms, surrogates and code points above U+10FFFF are invalid).
size_t Utf8SequenceLength(std::string_view s, size_t i) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
  auto cont = [&](size_t k) { return i + k < s.size() && IsContinuation(b(k)); };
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

// Writes text from a byte that PlainPrefix stopped at: its runs of plain bytes as they
// are, every other character in its escaped or checked form.
void PutEscapedRest(OutCursor& out, std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const size_t run = PlainPrefix(text.substr(i));
    out.Put(text.substr(i, run));
    i += run;
    if (i == text.size()) break;
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      const char letter = kEscapeLetter[c];
      char* p = out.Reserve(6);
      *p++ = '\\';
      if (letter == 'u') {
        p = std::copy_n("u00", 3, p);
        *p++ = kHex[c >> 4];
        *p++ = kHex[c & 0xF];
      } else {
        *p++ = letter;
      }
      out.Commit(p);
      ++i;
      continue;
    }
    const size_t n = Utf8SequenceLength(text, i);
    if (n == 0) {
      out.Put("\\ufffd");
      ++i;
    } else if (n == 3 && c == 0xE2 && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(text[i + 2]) & 0xFE) == 0xA8) {
      // U+2028 and U+2029 break JavaScript string literals.
      out.Put(static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029");
      i += 3;
    } else {
      out.Put(text.substr(i, n));
      i += n;
    }
  }
}

}  // namespace

void OutCursor::Grow(size_t n) {
  const size_t used = static_cast<size_t>(pos_ - out_->data());
  const size_t spare = out_->capacity() - used;
  out_->resize(used + std::max(n, std::min(spare, kGrowStep)));
  pos_ = out_->data() + used;
  end_ = out_->data() + out_->size();
}

void PutQuoted(OutCursor& out, std::string_view text) {
  const size_t n = text.size();
  // Most texts are written as they are: copied at once, then checked.
  char* p = out.Reserve(n + 2);
  *p++ = '"';
  text.copy(p, n);
  const size_t plain = PlainPrefix(text);
  if (plain == n) {
    p[n] = '"';
    out.Commit(p + n + 1);
    return;
  }
  out.Commit(p + plain);
  PutEscapedRest(out, text.substr(plain));
  out.Put("\"");
}

}  // namespace json
