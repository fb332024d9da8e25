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

}  // namespace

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
