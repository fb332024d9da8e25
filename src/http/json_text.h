// The JSON text of single values written straight into the end of a string: quoted texts
// with the service's escaping, shortest round-trip numbers and record times. An OutCursor
// hands out room at the end of the string, so that a record's values are written through a
// pointer instead of one append (and one capacity check) per piece.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "util/time.h"

namespace json {

// The write position at the end of *out. Reserve(n) returns a pointer with room for n
// bytes, Commit(end) marks the bytes up to end as written. The string may hold reserved,
// unwritten bytes while the cursor lives; Close (or the destructor) cuts them off.
class OutCursor {
 public:
  explicit OutCursor(std::string* out) : out_(out), pos_(out->data() + out->size()), end_(pos_) {}
  ~OutCursor() { Close(); }
  OutCursor(const OutCursor&) = delete;
  OutCursor& operator=(const OutCursor&) = delete;

  char* Reserve(size_t n) {
    if (static_cast<size_t>(end_ - pos_) < n) Grow(n);
    return pos_;
  }
  void Commit(char* end) { pos_ = end; }
  void Put(std::string_view text) {
    char* p = Reserve(text.size());
    text.copy(p, text.size());
    pos_ = p + text.size();
  }
  void Close() { out_->resize(static_cast<size_t>(pos_ - out_->data())); }

 private:
  void Grow(size_t n);
  std::string* out_;
  char* pos_;  // the end of what is written
  char* end_;  // the end of the room
};

// The room a number takes while it is written: its text is at most 25 bytes, and the plain
// form copies its digits in fixed 16-byte pieces.
inline constexpr size_t kNumberRoom = 40;

// text in double quotes: \n \r \t \" \\ as such, other controls and < > & as \u00XX,
// U+2028 and U+2029 as \u2028 and \u2029, each invalid UTF-8 byte as \ufffd.
void PutQuoted(OutCursor& out, std::string_view text);
// The shortest round-trip form of a finite double: plain within [1e-6, 1e21), otherwise
// "1e-7" (exponent_two_digits=false) or "1e-07" (true, the indented log form).
void PutDouble(OutCursor& out, double value, bool exponent_two_digits = false);
void PutInt(OutCursor& out, int64_t value);
// "YYYY-MM-DD HH:MM:SS" in double quotes, in the time's own zone: Time::MarshalJSON's text.
void PutTime(OutCursor& out, const util::Time& t);

}  // namespace json
