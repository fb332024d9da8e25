// TEMPORARY until the JSON writer lands from the HTTP core: json::AppendQuoted with the
// answer's string escaping, so the Swagger page can be built and tested. It compiles to
// nothing once src/http/json_writer.cpp exists (a static library would not report the
// duplicate, and could pick either); delete the file then.
#if !__has_include("http/json_writer.cpp")
#include "http/json_writer.h"

namespace json {

void AppendQuoted(std::string* out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out->push_back('"');
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      switch (c) {
        case '"':
          *out += "\\\"";
          break;
        case '\\':
          *out += "\\\\";
          break;
        case '\n':
          *out += "\\n";
          break;
        case '\r':
          *out += "\\r";
          break;
        case '\t':
          *out += "\\t";
          break;
        case '<':
          *out += "\\u003c";
          break;
        case '>':
          *out += "\\u003e";
          break;
        case '&':
          *out += "\\u0026";
          break;
        default:
          if (c < 0x20) {
            *out += "\\u00";
            out->push_back(kHex[c >> 4]);
            out->push_back(kHex[c & 15]);
          } else {
            out->push_back(static_cast<char>(c));
          }
      }
      ++i;
      continue;
    }
    // A multi-byte sequence: copied when valid, else one \ufffd per bad byte.
    size_t len = c >= 0xf0 && c <= 0xf4 ? 4 : c >= 0xe0 ? 3 : c >= 0xc2 && c < 0xe0 ? 2 : 0;
    bool ok = len != 0 && i + len <= text.size();
    for (size_t k = 1; ok && k < len; ++k) {
      ok = (static_cast<unsigned char>(text[i + k]) & 0xc0) == 0x80;
    }
    if (ok && len == 3 && c == 0xe2 && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(text[i + 2]) == 0xa8 ||
         static_cast<unsigned char>(text[i + 2]) == 0xa9)) {
      *out += static_cast<unsigned char>(text[i + 2]) == 0xa8 ? "\\u2028" : "\\u2029";
      i += 3;
      continue;
    }
    if (!ok) {
      *out += "\\ufffd";
      ++i;
      continue;
    }
    out->append(text.substr(i, len));
    i += len;
  }
  out->push_back('"');
}

}  // namespace json

#endif  // !__has_include("http/json_writer.cpp")
