/*
 * Serves the map page under /map/. The HTML is rendered when the route is built and kept in the
 * handler, so a request only chooses between redirect, page and embedded file by the wildcard part
 * of its path.
 */
#include "map/route.h"

#include <string>

#include "assets/files.h"
#include "assets/page_text.h"
#include "map/page.h"
#include "map/web_files.h"

namespace mappage {
namespace {

constexpr std::string_view kRoutePrefix = "/map/";

}  // namespace

// The closure owns the rendered text and keeps no reference to settings or coordinates; changed
// settings need a new route.
http::Handler NewMapRoute(const config::MapConfig& settings, std::string_view coordinates) {
  return [page = RenderPage(settings.TileUrl, settings.TileAttribution, coordinates)](
             http::Ctx& ctx) -> util::Error {
    const std::string_view p = ctx.Param();
    if (p.empty() || p == "/") {
      // The query goes along: an access_token in it is what the page passes on.
      std::string location =
          assets::PageLocation(ctx.Header("X-Forwarded-Prefix"), kRoutePrefix, ctx.RawQuery());
      ctx.Status(301);
      ctx.SetHeader("Location", location);
      return {};
    }
    if (p == "index.html") {
      ctx.Status(200);
      ctx.SetHeader("Content-Type", "text/html; charset=utf-8");
      ctx.SetHeader("Content-Security-Policy", kContentSecurityPolicy);
      ctx.SetBody(page);
      return {};
    }
    return assets::ServeFile(ctx, Files(), p);
  };
}

bool IsMapFile(std::string_view path, bool case_sensitive) {
  return assets::NamesFile(path, "/map", Files(), case_sensitive);
}

void SetupMap(http::App& app, const config::Conf& conf) {
  if (!conf.Map || !conf.Map->Enable) return;
  // Without a Location section the datum is empty text, which RenderPage turns into wgs84.
  app.Get("/map/*", NewMapRoute(*conf.Map, conf.Location ? conf.Location->Coordinates : ""));
}

}  // namespace mappage
