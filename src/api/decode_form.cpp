// Form bodies and query strings: percent-decoding, application/x-www-form-urlencoded
// fields, multipart/form-data text fields, and the query parameter operation.
#include <strings.h>

#include "api/decode.h"
#include "api/decode_internal.h"

namespace route {
namespace decode {
namespace {

using util::Error;

// Value of a hex digit in either case, or -1 for any other character, which PercentDecode uses as
// its validity test.
int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The sizes are compared first, which keeps strncasecmp within both views; they need not end in a
// null byte.
bool EqualFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The parameters after the first ";" of a header value (Content-Type, Content-Disposition):
// names lower-cased, values unquoted ("..." with backslash escapes, or a plain token).
std::vector<std::pair<std::string, std::string>> HeaderParams(std::string_view value) {
  std::vector<std::pair<std::string, std::string>> params;
  size_t p = value.find(';');
  // At the top of each round p stands on a ";" or is npos, and each branch below must leave it so.
  while (p != std::string_view::npos && p < value.size()) {
    ++p;  // past ';'
    while (p < value.size() && (value[p] == ' ' || value[p] == '\t')) ++p;
    size_t eq = value.find_first_of("=;", p);
    // A piece without "=" is dropped, and p moves to the next ";" or ends the loop.
    if (eq == std::string_view::npos || value[eq] == ';') {
      p = eq;
      continue;
    }
    std::string name(Trim(value.substr(p, eq - p)));
    for (char& c : name) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    p = eq + 1;
    while (p < value.size() && (value[p] == ' ' || value[p] == '\t')) ++p;
    std::string text;
    if (p < value.size() && value[p] == '"') {
      // Inside quotes a ";" or "=" is plain text: name="a;b" gives a;b. A backslash is dropped and
      // the character after it kept, so an escaped quote does not end the value.
      for (++p; p < value.size() && value[p] != '"'; ++p) {
        if (value[p] == '\\' && p + 1 < value.size()) ++p;
        text += value[p];
      }
      // Whatever stands between the closing quote and the next ";" is skipped.
      p = value.find(';', p);
    } else {
      size_t end = value.find(';', p);
      text = std::string(Trim(value.substr(p, end == std::string_view::npos ? end : end - p)));
      p = end;
    }
    params.emplace_back(std::move(name), std::move(text));
  }
  return params;
}

// Returns the first match, or null when there is none. The pointer leads into params, which must
// outlive it. Names are stored in lower case, so name has to be given that way.
const std::string* Param(const std::vector<std::pair<std::string, std::string>>& params,
                         std::string_view name) {
  for (const auto& [n, v] : params) {
    if (n == name) return &v;
  }
  return nullptr;
}

// One part's headers: its form-field name, and whether it is a file part.
Error ReadPartHeaders(std::string_view headers, std::string* name, bool* has_name, bool* is_file) {
  *has_name = false;
  *is_file = false;
  while (!headers.empty()) {
    size_t eol = headers.find("\r\n");
    std::string_view line = headers.substr(0, eol);
    // The rest is advanced before the line is examined, so the continue below cannot loop on the
    // same line.
    headers = eol == std::string_view::npos ? std::string_view() : headers.substr(eol + 2);
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) return Error::Make("multipart: malformed part header");
    // Other headers are ignored, but they still need a colon to get past the check above.
    if (!EqualFold(Trim(line.substr(0, colon)), "Content-Disposition")) continue;
    auto params = HeaderParams(line.substr(colon + 1));
    if (const std::string* n = Param(params, "name")) {
      *name = *n;
      *has_name = true;
    }
    *is_file = Param(params, "filename") != nullptr || Param(params, "filename*") != nullptr;
  }
  return {};
}

}  // namespace

std::string PercentDecode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < s.size() && Hex(s[i + 1]) >= 0 && Hex(s[i + 2]) >= 0) {
      out += static_cast<char>(Hex(s[i + 1]) * 16 + Hex(s[i + 2]));
      // Skips the two digits; the loop's own step passes the "%".
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

TextFields ParseUrlEncoded(std::string_view body) {
  TextFields fields;
  while (!body.empty()) {
    size_t amp = body.find('&');
    std::string_view pair = body.substr(0, amp);
    // Pairs are split before decoding, so an encoded "%26" or "%3D" stays part of its name or
    // value instead of acting as a separator.
    body = amp == std::string_view::npos ? std::string_view() : body.substr(amp + 1);
    if (pair.empty()) continue;
    // Only the first "=" separates: "a=b=c" gives a with the value "b=c", and a bare "a" gives a
    // with an empty value.
    size_t eq = pair.find('=');
    std::string_view value =
        eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
    fields.emplace_back(PercentDecode(pair.substr(0, eq)), PercentDecode(value));
  }
  return fields;
}

Error ParseMultipart(std::string_view content_type, std::string_view body, TextFields* out) {
  auto params = HeaderParams(content_type);
  const std::string* boundary = Param(params, "boundary");
  if (boundary == nullptr || boundary->empty()) {
    return Error::Make("multipart: no boundary in Content-Type");
  }
  const std::string delimiter = "--" + *boundary;
  // The line break before a delimiter belongs to the delimiter, so it is not part of the content
  // of the part it closes.
  const std::string next = "\r\n" + delimiter;
  size_t p;
  // The first delimiter may open the body with no line break before it; otherwise the text before
  // it is skipped as a preamble.
  if (body.starts_with(delimiter)) {
    p = delimiter.size();
  } else {
    size_t first = body.find(next);
    if (first == std::string_view::npos) return Error::Make("multipart: no opening boundary");
    p = first + next.size();
  }
  for (;;) {
    // p stands just past a delimiter here. "--" ends the body, and anything after it is ignored.
    if (body.substr(p, 2) == "--") return {};  // the closing delimiter
    while (p < body.size() && (body[p] == ' ' || body[p] == '\t')) ++p;
    if (body.substr(p, 2) != "\r\n") return Error::Make("multipart: malformed boundary line");
    p += 2;
    std::string_view headers;
    // An empty line right after the delimiter means a part without headers; having no name, it is
    // dropped further down.
    if (body.substr(p, 2) == "\r\n") {
      p += 2;
    } else {
      size_t end = body.find("\r\n\r\n", p);
      if (end == std::string_view::npos) return Error::Make("multipart: unexpected end of body");
      headers = body.substr(p, end - p);
      p = end + 4;
    }
    // The content runs up to the next delimiter. With boundary b, the content "1" followed by a
    // line break and "--b--" yields "1", and the next round sees the closing "--".
    size_t end = body.find(next, p);
    if (end == std::string_view::npos) return Error::Make("multipart: unexpected end of body");
    std::string_view content = body.substr(p, end - p);
    p = end + next.size();
    std::string name;
    bool has_name = false, is_file = false;
    if (Error e = ReadPartHeaders(headers, &name, &has_name, &is_file)) return e;
    // The content is stored byte for byte, with no percent-decoding. Fields of earlier parts stay
    // in *out if a later part fails.
    if (has_name && !is_file) out->emplace_back(std::move(name), std::string(content));
  }
}

}  // namespace decode

std::string Query(std::string_view raw_query, std::string_view name) {
  while (!raw_query.empty()) {
    size_t amp = raw_query.find('&');
    std::string_view pair = raw_query.substr(0, amp);
    raw_query = amp == std::string_view::npos ? std::string_view() : raw_query.substr(amp + 1);
    size_t eq = pair.find('=');
    // The name is compared after decoding, so "%61=1" answers a query for "a"; case matters.
    if (decode::PercentDecode(pair.substr(0, eq)) != name) continue;
    // The first match decides, even with an empty value. A name without "=" gives the same empty
    // string as an absent one, so callers cannot tell them apart.
    return eq == std::string_view::npos ? std::string()
                                        : decode::PercentDecode(pair.substr(eq + 1));
  }
  return {};
}

}  // namespace route
