#include "api/swagger.h"

#include "docs/docs.h"

namespace route {

void SwaggerHandler(http::App& app) {
  // The route serves the service's own document: referring to it here keeps the document
  // (and its registration at start) in every binary that mounts the route.
  (void)docs::SwaggerInfo();
  SwaggerOptions options;
  app.Get(options.route_path, NewSwaggerRoute(options));
}

}  // namespace route
