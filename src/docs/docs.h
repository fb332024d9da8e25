// The service's own API document: the description record `SwaggerInfo`, registered at
// process start under the instance name "swagger", and its Swagger 2.0 template (four-space
// indentation, paths and definitions in alphabetical order).
#pragma once

#include <string_view>

#include "docs/doc_info.h"

namespace docs {

// The document text with its six placeholders.
extern const std::string_view kDocTemplate;

// The registered record (process-wide, as the registry keeps a pointer to it).
swag::DocInfo& SwaggerInfo();

}  // namespace docs
