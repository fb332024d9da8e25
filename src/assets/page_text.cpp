#include "assets/page_text.h"

namespace assets {
namespace {

bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7f; }

}  // namespace

std::string RequestPrefix(std::string_view forwarded, std::string_view route_prefix) {
  std::string out;
  bool refused = false;
  for (unsigned char c : forwarded) refused = refused || IsControl(c);
  // A scheme ("https://elsewhere") would send the redirect to another site: a forwarded
  // prefix is a path.
  size_t colon = forwarded.find(':');
  refused = refused || (colon != std::string_view::npos && colon < forwarded.find('/'));
  if (!refused) {
    while (true) {
      size_t comma = forwarded.find(',');
      std::string_view piece = forwarded.substr(0, comma);
      if (piece.size() > 1) {
        while (!piece.empty() && piece.back() == '/') piece.remove_suffix(1);
      }
      out.append(piece);
      if (comma == std::string_view::npos) break;
      forwarded.remove_prefix(comma + 1);
    }
  }
  out.append(route_prefix);
  // A result that begins with two slashes (or a backslash, which browsers read as a slash),
  // perhaps after spaces that browsers strip, would be a reference to another host ("/" as
  // the header gives "//swagger/"): that leading run becomes one slash.
  size_t spaces = out.find_first_not_of(' ');
  if (spaces == std::string::npos) return out;
  size_t run = out.find_first_not_of("/\\", spaces);
  if (run == std::string::npos) run = out.size();
  if (run - spaces >= 2 || (run > spaces && out[spaces] == '\\')) {
    out.erase(0, run - 1);  // keeps the run's last character, which becomes the slash
    out[0] = '/';
  }
  return out;
}

std::string PageLocation(std::string_view forwarded, std::string_view route_prefix,
                         std::string_view raw_query) {
  std::string location = RequestPrefix(forwarded, route_prefix) + "index.html";
  if (!raw_query.empty()) {
    location += '?';
    location += raw_query;
  }
  return location;
}

std::string HtmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&#34;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace assets
