// The map page's HTML: the tile settings and the stored datum handed to the page's script as data
// attributes, HTML-escaped; the page itself runs no inline script.
#pragma once

#include <string>
#include <string_view>

namespace mappage {

// OpenStreetMap's standard tile server and its attribution, used when the settings name none.
inline constexpr std::string_view kDefaultTileUrl =
    "https://tile.openstreetmap.org/{z}/{x}/{y}.png";
inline constexpr std::string_view kDefaultTileAttribution =
    "&copy; <a href=\"https://www.openstreetmap.org/copyright\">OpenStreetMap</a> contributors";

// coordinates: what the store holds ("gcj02" has the page convert points to WGS-84).
std::string RenderPage(std::string_view tile_url, std::string_view tile_attribution,
                       std::string_view coordinates);

// The page's Content-Security-Policy: scripts, styles and API requests only from this
// service, images (the tiles) from anywhere.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self'; img-src * data: blob:; "
    "connect-src 'self'; object-src 'none'; base-uri 'self'";

}  // namespace mappage
