/*
 * Mounts the features' routes on a server and builds the rules by which the token step tells
 * routes apart. SetupRoute registers the handlers; AccessRules returns predicates that run on each
 * request's path. Both read the same settings, so a server should be equipped and routed from one
 * configuration.
 */
#include "app/routes.h"

#include <memory>
#include <string>
#include <vector>

#include "api/bottype.h"
#include "api/location.h"
#include "api/swagger.h"
#include "device/latest_route.h"
#include "export/route.h"
#include "http/router.h"
#include "map/route.h"
#include "trackers/route.h"

namespace route {
namespace {

constexpr std::string_view kPostPath = "/record/location/post";
constexpr std::string_view kBatchPath = "/record/location/batch";

// Whether a request's path is one of a set of plain routes, matched as the router matches.
class PathSet {
 public:
  PathSet(bool case_sensitive, std::vector<std::string_view> paths)
      : normalizer_(std::make_shared<http::RouteTable>(case_sensitive, false)) {
    // The set's paths and the request's path go through the same normalizer, so the comparison
    // below can be plain string equality.
    for (std::string_view p : paths) paths_.push_back(normalizer_->Normalize(p));
  }
  bool operator()(const http::Ctx& ctx) const {
    const std::string path = normalizer_->Normalize(ctx.Path());
    for (const std::string& p : paths_) {
      if (p == path) return true;
    }
    return false;
  }

 private:
  // Shared, so copies of the predicate use one table.
  std::shared_ptr<const http::RouteTable> normalizer_;
  std::vector<std::string> paths_;
};

}  // namespace

void SetupRoute(http::App& app, const config::Conf& conf) {
  if (conf.Server && conf.Server->EnableSwag) {
    SwaggerHandler(app, conf.Auth && !conf.Auth->Tokens.empty());
  }
  // One datum goes to both the trackers and the export, so both work from the same coordinate
  // setting; without a Location table it is derived from an empty text.
  const trackexport::Datum datum =
      trackexport::DatumFromSetting(conf.Location ? conf.Location->Coordinates : "");
  mappage::SetupMap(app, conf);
  bot::SetupBotController(app);
  record::SetupRecordController(app);
  device::SetupLatest(app);
  trackers::SetupTrackers(app, datum);
  trackexport::SetupExport(app, datum);
}

auth::StepRules AccessRules(const config::Conf& conf) {
  const bool case_sensitive = conf.Server && conf.Server->CaseSensitive;
  std::vector<std::string_view> trackers(std::begin(trackers::kRoutePaths),
                                         std::end(trackers::kRoutePaths));
  // Starts as a copy of the tracker paths, so a tracker route satisfies both store_route and
  // basic_route, while the two record paths satisfy only store_route.
  std::vector<std::string_view> stores = trackers;
  stores.push_back(kPostPath);
  stores.push_back(kBatchPath);
  auth::StepRules rules;
  // Captured by value below, because the rules can outlive conf.
  const bool map_enabled = conf.Map && conf.Map->Enable;
  // Library files hold no data, and a browser sends no token for <script> or <link>.
  rules.open = [case_sensitive, map_enabled](const http::Ctx& ctx) {
    return IsSwaggerLibraryFile(ctx.Path(), case_sensitive) ||
           (map_enabled && mappage::IsMapFile(ctx.Path(), case_sensitive));
  };
  rules.store_route = PathSet(case_sensitive, stores);
  rules.basic_route = PathSet(case_sensitive, trackers);
  return rules;
}

}  // namespace route
