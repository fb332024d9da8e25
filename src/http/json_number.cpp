#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <system_error>

#include "http/json_text.h"

namespace json {
namespace {

constexpr double kPowersOfTen[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                   1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};

// The plain form of a value in [1e-6, 1e15) with at most 15 significant digits after its
// integer part's (coordinates, speeds and the like), without the general shortest-digits
// search. The value is scaled by 10^K, K = 15 - its integer digits, so that the product x
// stays below 10^15 < 2^51. A decimal d with at most K fractional digits that reads back as
// the value is within x * 2^-52 < 0.25 of x at that scale, so it is x rounded to an
// integer, and no other such decimal is; with its trailing zeros stripped it has the fewest
// digits of all, which is the shortest round-trip form that to_chars gives. One correctly
// rounded division checks that the decimal reads back. Returns the end of the text, or
// nullptr (nothing written) when no such decimal exists.
char* PutShortDecimal(char* p, double value) {
  const double magnitude = std::fabs(value);
  size_t int_digits = 0;
  while (int_digits < 15 && magnitude >= kPowersOfTen[int_digits]) ++int_digits;
  size_t k = 15 - int_digits;
  uint64_t n = static_cast<uint64_t>(magnitude * kPowersOfTen[k] + 0.5);
  // The trailing zeros (at most k) stripped in steps of 8, 4, 2 and 1.
  auto strip = [&](size_t step, uint64_t unit) {
    if (k >= step && n % unit == 0) {
      n /= unit;
      k -= step;
    }
  };
  strip(8, 100000000);
  strip(4, 10000);
  strip(2, 100);
  strip(1, 10);
  if (static_cast<double>(n) / kPowersOfTen[k] != magnitude) return nullptr;
  // The digits go out in fixed-size copies (within kNumberRoom); only the count is kept.
  char digits[40] = {};
  const size_t count = static_cast<size_t>(std::to_chars(digits, digits + 24, n).ptr - digits);
  if (value < 0) *p++ = '-';
  if (count > k) {
    std::memcpy(p, digits, 16);
    p += count - k;
    if (k > 0) {
      *p++ = '.';
      std::memcpy(p, digits + count - k, 16);
      p += k;
    }
  } else {
    std::memcpy(p, "0.0000000000000000", 18);
    p += 2 + (k - count);
    std::memcpy(p, digits, 16);
    p += count;
  }
  return p;
}

// Any finite, nonzero value: the shortest round-trip digits from to_chars, in plain or
// exponent notation by magnitude.
char* PutGeneralDouble(char* p, double value, bool exponent_two_digits) {
  const double magnitude = std::fabs(value);
  if (magnitude >= 1e-6 && magnitude < 1e15) {
    // Plain notation below 1e15: to_chars's shortest round-trip form in fixed notation has
    // the shortest digits placed by the exponent. (Above, it writes every digit of the
    // integer value, not the shortest ones followed by zeros.)
    return std::to_chars(p, p + kNumberRoom, value, std::chars_format::fixed).ptr;
  }
  // Otherwise the shortest round-trip digits come from to_chars in scientific form
  // ("d.ddde+XX"); the notation is then chosen by magnitude.
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<size_t>(res.ptr - buf));
  const bool negative = sci.front() == '-';
  if (negative) sci.remove_prefix(1);
  const size_t e_pos = sci.find('e');
  // At most 17 significant digits.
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
  if (negative) *p++ = '-';
  if (magnitude < 1e-6 || magnitude >= 1e21) {
    *p++ = digits[0];
    if (digits.size() > 1) {
      *p++ = '.';
      p = std::copy(digits.begin() + 1, digits.end(), p);
    }
    *p++ = 'e';
    *p++ = exponent < 0 ? '-' : '+';
    const int abs_exp = std::abs(exponent);
    if (exponent_two_digits && abs_exp < 10) *p++ = '0';
    return std::to_chars(p, p + 8, abs_exp).ptr;
  }
  // [1e15, 1e21): the digits, then zeros up to the decimal point.
  const size_t int_digits = static_cast<size_t>(exponent + 1);
  if (int_digits >= digits.size()) {
    p = std::copy(digits.begin(), digits.end(), p);
    return std::fill_n(p, int_digits - digits.size(), '0');
  }
  p = std::copy(digits.begin(), digits.begin() + int_digits, p);
  *p++ = '.';
  return std::copy(digits.begin() + int_digits, digits.end(), p);
}

}  // namespace

void PutDouble(OutCursor& out, double value, bool exponent_two_digits) {
  char* p = out.Reserve(kNumberRoom);
  if (value == 0) {
    out.Commit(std::signbit(value) ? std::copy_n("-0", 2, p) : std::copy_n("0", 1, p));
    return;
  }
  const double magnitude = std::fabs(value);
  char* end = nullptr;
  if (magnitude >= 1e-6 && magnitude < 1e15) end = PutShortDecimal(p, value);
  if (end == nullptr) end = PutGeneralDouble(p, value, exponent_two_digits);
  out.Commit(end);
}

void PutInt(OutCursor& out, int64_t value) {
  char* p = out.Reserve(kNumberRoom);
  out.Commit(std::to_chars(p, p + kNumberRoom, value).ptr);
}

}  // namespace json
