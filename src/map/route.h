// The map page: GET (and HEAD) /map/* answers the page at index.html, its files from
// memory, and redirects the bare prefix to the page (keeping the query). Mounted only when [Map]
// Enable is true.
#pragma once

#include <string_view>

#include "http/app.h"
#include "startup/conf.h"

namespace mappage {

// Registers the route on /map/* when the settings enable the page.
void SetupMap(http::App& app, const config::Conf& conf);

// Whether path (as sent) names one of the page's own files under /map/ (scripts,
// stylesheets, images), which hold no data of the service: not the page. Letter case
// counts only when routing is case-sensitive.
bool IsMapFile(std::string_view path, bool case_sensitive);

// coordinates: the [Location] Coordinates setting.
http::Handler NewMapRoute(const config::MapConfig& settings, std::string_view coordinates);

}  // namespace mappage
