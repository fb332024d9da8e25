#include "api/swagger.h"

#include "api/swagger_files.h"
#include "docs/docs.h"

namespace route {

void SwaggerHandler(http::App& app) { SwaggerHandler(app, false); }

void SwaggerHandler(http::App& app, bool bearer_auth) {
  // The route serves the service's own document: referring to it here keeps the document
  // (and its registration at start) in every binary that mounts the route.
  (void)docs::SwaggerInfo();
  SwaggerOptions options;
  options.bearer_auth = bearer_auth;
  app.Get(options.route_path, NewSwaggerRoute(options));
}

bool IsSwaggerLibraryFile(std::string_view path, bool case_sensitive) {
  constexpr std::string_view kPrefix = "/swagger";
  // The page and the document answer under these names, not the embedded files.
  if (path.size() > kPrefix.size()) {
    std::string_view name = path.substr(kPrefix.size());
    if (name == "/index.html" || name == "/doc.json") return false;
  }
  return assets::NamesFile(path, kPrefix, swagger_ui::Files(), case_sensitive);
}

}  // namespace route
