// The answers to requests that cannot be read: the parser's failures and limits (400, 413,
// 431), a read that ran out of time (408), and transfer codings the server does not
// implement (501) or that leave the body's end unknown (400). The connection and the fuzz
// target of the request path answer through these, so both follow the same rules.
#pragma once

#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/system/error_code.hpp>

#include "util/error.h"

namespace http {

using RequestParser = boost::beast::http::request_parser<boost::beast::http::string_body>;

// The StatusError answered for a failed read; empty when the connection just ends (the
// client went away, or an idle connection was closed).
util::Error ReadFailure(const boost::system::error_code& ec);

// 408 "Request Timeout": a head not complete in time, or a body that stalled.
util::Error ReadTimedOut();

// Checks the framing of a request whose head the parser has read. A Transfer-Encoding
// other than exactly "chunked" is refused: an unknown coding with 501 "Not Implemented",
// "chunked" before another coding (or an empty list) with 400, since either would let
// another reader of the same bytes find a different end of the body.
util::Error CheckTransferCoding(const RequestParser& parser);

}  // namespace http
