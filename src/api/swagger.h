// The API document route: GET (and HEAD) /swagger/* answers the registered Swagger
// document at doc.json, the Swagger UI page at index.html, the UI files from memory, and
// redirects the bare prefix to the page. Mounted only when EnableSwag is true.
#pragma once

#include <string>

#include "docs/swag.h"
#include "http/app.h"

namespace route {

// Registers the document route on /swagger/* (the router registers HEAD with GET).
void SwaggerHandler(http::App& app);
// The same with access tokens configured: the document carries the bearer security
// definition and the page passes its access_token parameter on to the document request.
void SwaggerHandler(http::App& app, bool bearer_auth);

// Whether path (as sent) names one of the UI's static library files under /swagger/ (its
// scripts, stylesheets, icons), which hold no data of the service: not the page, not the
// document. Letter case counts only when routing is case-sensitive.
bool IsSwaggerLibraryFile(std::string_view path, bool case_sensitive);

struct SwaggerOptions {
  std::string route_path = "/swagger/*";                 // a wildcard path
  std::string instance_name = std::string(swag::kName);  // the document read at doc.json
  std::string title = "Swagger UI";                      // the page's title
  bool bearer_auth = false;                              // see SwaggerHandler
};

// The handler of the route; it reads the wildcard parameter that the router sets.
http::Handler NewSwaggerRoute(SwaggerOptions options = {});

}  // namespace route
