/*
 * Turns numbers, times and text into the forms that the track writers embed in their files. Each
 * function appends to the given string and leaves what it already holds in place.
 */
#include "export/text_forms.h"

#include <charconv>

#include <absl/time/civil_time.h>
#include <fmt/format.h>

namespace trackexport {

// Gives the shortest digits that read back as the same double, without an exponent: 1e-7 becomes
// 0.0000001.
void AppendPlainNumber(std::string* out, double value) {
  char buf[400];  // the fixed form of the largest double has 309 digits
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  if (res.ec != std::errc()) {
    out->push_back('0');
    return;
  }
  out->append(buf, res.ptr);
}

// Converts to UTC and drops any fraction of a second.
void AppendUtcIso(std::string* out, const util::Time& t) {
  const absl::CivilSecond c = absl::ToCivilSecond(t.Instant(), absl::UTCTimeZone());
  fmt::format_to(std::back_inserter(*out), "{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", c.year(),
                 c.month(), c.day(), c.hour(), c.minute(), c.second());
}

void AppendXmlText(std::string* out, std::string_view text) {
  for (char ch : text) {
    // Unsigned, because UTF-8 bytes above 0x7F could otherwise be negative and be dropped as
    // control characters below.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '&':
        out->append("&amp;");
        break;
      case '<':
        out->append("&lt;");
        break;
      case '>':
        out->append("&gt;");
        break;
      case '"':
        out->append("&quot;");
        break;
      case '\'':
        out->append("&apos;");
        break;
      default:
        // XML 1.0 allows no other characters below 0x20, even escaped.
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') break;
        out->push_back(ch);
    }
  }
}

void AppendCsvField(std::string* out, std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) {
    out->append(text);
    return;
  }
  out->push_back('"');
  for (char c : text) {
    // An inner quote is doubled: a"b becomes "a""b".
    if (c == '"') out->push_back('"');
    out->push_back(c);
  }
  out->push_back('"');
}

void AppendCsvText(std::string* out, std::string_view text) {
  // Spreadsheets may run text with such a start as a formula. The apostrophe is added before
  // quoting, so it lands inside the quotes.
  if (!text.empty() && std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos) {
    std::string guarded = "'";
    guarded += text;
    AppendCsvField(out, guarded);
    return;
  }
  AppendCsvField(out, text);
}

}  // namespace trackexport
