#include "api/swagger.h"

#include <strings.h>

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
  if (path.size() <= kPrefix.size() + 1) return false;
  bool same = case_sensitive ? path.starts_with(kPrefix)
                             : strncasecmp(path.data(), kPrefix.data(), kPrefix.size()) == 0;
  if (!same || path[kPrefix.size()] != '/') return false;
  std::string_view name = path.substr(kPrefix.size());
  if (name == "/index.html" || name == "/doc.json") return false;
  return swagger_ui::FindFile(name) != nullptr;
}

}  // namespace route
