// The Swagger UI page and the request's route prefix: the X-Forwarded-Prefix of a
// forwarding proxy folded in front of the route prefix, and the HTML page that starts the
// UI with the document URL, each value escaped for the place where it stands.
#pragma once

#include <string>
#include <string_view>

namespace route::swagger_ui {

// The prefix of the answer to one request: forwarded (the X-Forwarded-Prefix value, empty
// when absent) split at commas, each piece longer than one character stripped of its
// trailing slashes, the pieces joined, then route_prefix ("/swagger/"). A value holding a
// control character (CR or LF among them), or a scheme, is refused as a whole: the route
// prefix alone is used, so the value can never split the Location header. The result never
// begins with two slashes or a backslash (after spaces), so it always stays on the host.
std::string RequestPrefix(std::string_view forwarded, std::string_view route_prefix);

// The UI page: title HTML-escaped in the markup, the document URL written as a JSON string
// inside the script (with <, > and & escaped, so it cannot end the script element).
// With token_from_query, the page sends its own access_token parameter (read in the
// browser, never written into the page) as a Bearer header when it loads the document.
std::string RenderPage(std::string_view title, std::string_view doc_url,
                       bool token_from_query = false);

// The text with &, <, >, " and ' as character references.
std::string HtmlEscape(std::string_view text);

}  // namespace route::swagger_ui
