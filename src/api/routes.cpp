#include "api/routes.h"

#include "api/bottype.h"
#include "api/location.h"
#include "api/swagger.h"

namespace route {

void SetupRoute(http::App& app, const config::Conf& conf) {
  if (conf.Server && conf.Server->EnableSwag) {
    SwaggerHandler(app, conf.Auth && !conf.Auth->Tokens.empty());
  }
  bot::SetupBotController(app);
  record::SetupRecordController(app);
}

}  // namespace route
