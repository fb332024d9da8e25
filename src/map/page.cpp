/*
 * Builds the map page by joining four fixed pieces of HTML with three values between them, each
 * value landing inside a double-quoted data attribute of the body tag. The quotes belong to the
 * pieces, so the order of the appends in RenderPage is part of the markup. The result depends on
 * the arguments alone, which lets NewMapRoute render it once and reuse it.
 */
#include "map/page.h"

#include "assets/page_text.h"

namespace mappage {
namespace {

constexpr std::string_view kHead = R"html(<!DOCTYPE html>
<html lang="zh">
<head>
  <meta charset="UTF-8">
  <meta name="viewport" content="width=device-width, initial-scale=1">
  <title>定位轨迹</title>
  <link rel="stylesheet" href="./leaflet.css">
  <link rel="stylesheet" href="./map.css">
</head>
<body data-coordinates=")html";

// Markup between two values, not a URL: its first quote ends data-coordinates, its last opens
// data-tile-url.
constexpr std::string_view kTileUrl = R"html(" data-tile-url=")html";

constexpr std::string_view kMiddle = R"html(" data-tile-attribution=")html";

constexpr std::string_view kTail = R"html(">
<header id="bar">
  <form id="window">
    <label>设备 <select id="device"><option value="">全部设备</option></select></label>
    <label>开始 <input id="start" type="datetime-local" step="1" required></label>
    <label>结束 <input id="end" type="datetime-local" step="1" required></label>
    <button id="load" type="submit">加载</button>
    <label><input id="follow" type="checkbox"> 跟随最新位置</label>
  </form>
  <span id="status" aria-live="polite"></span>
  <span id="count" data-count="">0</span> 条记录 <span id="unplaced"></span>
  <span id="legend"></span>
  <nav id="downloads">下载:
    <a id="download-geojson" data-format="geojson" href="#">GeoJSON</a>
    <a id="download-gpx" data-format="gpx" href="#">GPX</a>
    <a id="download-kml" data-format="kml" href="#">KML</a>
    <a id="download-csv" data-format="csv" href="#">CSV</a>
  </nav>
</header>
<main id="map"></main>
<script src="./leaflet.js"></script>
<script src="./gcoord.js"></script>
<script src="./map.js"></script>
</body>
</html>
)html";

}  // namespace

std::string RenderPage(std::string_view tile_url, std::string_view tile_attribution,
                       std::string_view coordinates) {
  std::string page;
  page.append(kHead);
  // Anything but the exact text "gcj02", empty included, gives wgs84, so the argument itself never
  // reaches the markup.
  page.append(coordinates == "gcj02" ? "gcj02" : "wgs84");
  page.append(kTileUrl);
  page.append(assets::HtmlEscape(tile_url.empty() ? kDefaultTileUrl : tile_url));
  page.append(kMiddle);
  // The default contains quotes and &copy;, so it is escaped too; the browser's attribute decoding
  // gives the script the original text back.
  page.append(
      assets::HtmlEscape(tile_attribution.empty() ? kDefaultTileAttribution : tile_attribution));
  page.append(kTail);
  return page;
}

}  // namespace mappage
