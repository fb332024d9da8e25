#include "api/routes.h"

#include "api/bottype.h"
#include "api/location.h"

namespace route {

void SetupRoute(http::App& app, const config::Conf& conf) {
  // The API document route is mounted here once it lands.
  (void)conf;
  bot::SetupBotController(app);
  record::SetupRecordController(app);
}

}  // namespace route
