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
// With token_from_query, the page sends its own access_token parameter (read in the
// browser, never written into the page) as a Bearer header when it loads the document.
std::string RenderPage(std::string_view title, std::string_view doc_url,
                       bool token_from_query = false);

}  // namespace route::swagger_ui
