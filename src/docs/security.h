// The bearer security definition of the API document, added while access tokens are
// configured, so that the UI's "Authorize" button sends "Authorization: Bearer <token>".
#pragma once

#include <string>

namespace docs {

// Adds securityDefinitions (Bearer, an Authorization header) and a global security
// requirement as the last members of the document's top-level object.
void AddBearerSecurity(std::string* doc);

}  // namespace docs
