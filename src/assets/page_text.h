// Text for pages served from memory: the request's route prefix (the X-Forwarded-Prefix of
// a forwarding proxy folded in front of the route prefix), the redirect to a route's page,
// and HTML escaping.
#pragma once

#include <string>
#include <string_view>

namespace assets {

// The prefix of the answer to one request: forwarded (the X-Forwarded-Prefix value, empty
// when absent) split at commas, each piece longer than one character stripped of its
// trailing slashes, the pieces joined, then route_prefix ("/swagger/"). A value holding a
// control character (CR or LF among them), or a scheme, is refused as a whole: the route
// prefix alone is used, so the value can never split the Location header. The result never
// begins with two slashes or a backslash (after spaces), so it always stays on the host.
std::string RequestPrefix(std::string_view forwarded, std::string_view route_prefix);

// Where a request for the bare route prefix is sent: the request's prefix followed by
// index.html, and the request's query (raw_query, without its "?") when it has one, so that
// an access_token in it reaches the page.
std::string PageLocation(std::string_view forwarded, std::string_view route_prefix,
                         std::string_view raw_query);

// The text with &, <, >, " and ' as character references.
std::string HtmlEscape(std::string_view text);

}  // namespace assets
