// The Swagger UI page: the HTML page that starts the UI with the document URL, each value
// escaped for the place where it stands (the request's route prefix: assets/page_text.h).
#pragma once

#include <string>
#include <string_view>

#include "assets/page_text.h"

namespace route::swagger_ui {

using assets::HtmlEscape;
using assets::RequestPrefix;

// The UI page: title HTML-escaped in the markup, the document URL written as a JSON string
// inside the script (with <, > and & escaped, so it cannot end the script element).
std::string RenderPage(std::string_view title, std::string_view doc_url);

}  // namespace route::swagger_ui
