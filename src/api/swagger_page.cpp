#include "api/swagger_page.h"

#include "http/json_writer.h"

namespace route::swagger_ui {
namespace {

// The page around the two inserted values. It links no web-font stylesheet: the UI falls
// back to the system's sans-serif and monospace fonts, and the page works offline. The
// UI bundle draws its own icons, so no inline SVG sprite is needed either.
constexpr std::string_view kHead = R"html(<!DOCTYPE html>
<html lang="en">
<head>
  <meta charset="UTF-8">
  <title>)html";

constexpr std::string_view kBody = R"html(</title>
  <link rel="stylesheet" type="text/css" href="./swagger-ui.css">
  <link rel="icon" type="image/png" href="./favicon-32x32.png" sizes="32x32">
  <link rel="icon" type="image/png" href="./favicon-16x16.png" sizes="16x16">
  <style>
    html { box-sizing: border-box; overflow: -moz-scrollbars-vertical; overflow-y: scroll; }
    *, *:before, *:after { box-sizing: inherit; }
    body { margin: 0; background: #fafafa; }
  </style>
</head>
<body>
<div id="swagger-ui"></div>
<script src="./swagger-ui-bundle.js" charset="UTF-8"></script>
<script src="./swagger-ui-standalone-preset.js" charset="UTF-8"></script>
<script>
window.onload = function () {
  const config = )html";

// Access tokens: the document request carries the page's access_token parameter; the
// API requests carry what "Authorize" was given.
constexpr std::string_view kTokenFromQuery = R"html(;
  const pageToken = new URLSearchParams(window.location.search).get("access_token");
  config.requestInterceptor = function (req) {
    if (pageToken && req.loadSpec) req.headers.Authorization = "Bearer " + pageToken;
    return req;
  })html";

constexpr std::string_view kTail = R"html(;
  config.plugins = [SwaggerUIBundle.plugins.DownloadUrl];
  config.presets = [SwaggerUIBundle.presets.apis, SwaggerUIStandalonePreset];
  config.filter = false;
  config.syntaxHighlight = {"activate": true, "theme": "agate"};
  config.dom_id = "#swagger-ui";
  window.ui = SwaggerUIBundle(config);
};
</script>
</body>
</html>
)html";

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

std::string RenderPage(std::string_view title, std::string_view doc_url, bool token_from_query) {
  std::string config = "{\"url\":";
  json::AppendQuoted(&config, doc_url);
  config +=
      ",\"layout\":\"StandaloneLayout\",\"deepLinking\":false,"
      "\"defaultModelRendering\":\"example\",\"docExpansion\":\"list\","
      "\"showMutatedRequest\":false}";

  std::string page;
  page.reserve(kHead.size() + kBody.size() + kTail.size() + config.size() + title.size());
  page.append(kHead);
  page.append(HtmlEscape(title));
  page.append(kBody);
  page.append(config);
  if (token_from_query) page.append(kTokenFromQuery);
  page.append(kTail);
  return page;
}

}  // namespace route::swagger_ui
