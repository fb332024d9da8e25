// Text pieces the export writers share: numbers in plain decimal form, times in UTC as
// ISO 8601, XML character data and CSV fields.
#pragma once

#include <string>
#include <string_view>

#include "util/time.h"

namespace trackexport {

// The shortest decimal form that reads back as the same double, never with an exponent
// (XML Schema decimals and spreadsheets want plain digits).
void AppendPlainNumber(std::string* out, double value);
// "2023-01-05T01:03:07Z".
void AppendUtcIso(std::string* out, const util::Time& t);
// Text as XML character data: &, <, >, " and ' escaped; characters XML 1.0 forbids (C0
// controls but tab, line feed and carriage return) left out.
void AppendXmlText(std::string* out, std::string_view text);
// One CSV field (RFC 4180): quoted when it holds a comma, a quote, CR or LF, quotes doubled.
void AppendCsvField(std::string* out, std::string_view text);
// A text member as a CSV field. A text that a spreadsheet would take as a formula (it
// begins with =, +, -, @, tab or CR) gets a leading apostrophe, so opening the file never
// runs what a device sent.
void AppendCsvText(std::string* out, std::string_view text);

}  // namespace trackexport
