/*
 * Mounts the service's route groups on the app in a fixed order, the API document first and only
 * when enabled; an absent settings table counts as off or empty.
 */
#include "api/routes.h"

#include "api/bottype.h"
#include "api/location.h"
#include "api/swagger.h"
#include "device/latest_route.h"
#include "export/route.h"
#include "map/route.h"

namespace route {

void SetupRoute(http::App& app, const config::Conf& conf) {
  if (conf.Server && conf.Server->EnableSwag) {
    // A non-empty token list switches the document to bearer mode.
    SwaggerHandler(app, conf.Auth && !conf.Auth->Tokens.empty());
  }
  mappage::SetupMap(app, conf);
  bot::SetupBotController(app);
  record::SetupRecordController(app);
  device::SetupLatest(app);
  trackexport::SetupExport(
      app, trackexport::DatumFromSetting(conf.Location ? conf.Location->Coordinates : ""));
}

}  // namespace route
