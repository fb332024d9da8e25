/*
 * Maps failures in reading a request to HTTP status errors, with an empty error meaning there is
 * nothing to answer. ReadFailure judges the parser's error code, while CheckTransferCoding looks
 * at a parsed head and decides whether the body's framing can be accepted.
 */
#include "http/read_failure.h"

#include <strings.h>

#include <string_view>
#include <vector>

#include <boost/beast/http/error.hpp>

namespace http {
namespace bhttp = boost::beast::http;

namespace {

// Any Beast HTTP error would do here: they share one category object, whose address identifies it.
bool IsParserError(const boost::system::error_code& ec) {
  return &ec.category() == &bhttp::make_error_code(bhttp::error::bad_method).category();
}

std::string_view TrimSpace(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool IsChunked(std::string_view coding) {
  return coding.size() == 7 && strncasecmp(coding.data(), "chunked", 7) == 0;
}

util::Error BadTransferEncoding() {
  return util::Error::Status(400,
                             bhttp::make_error_code(bhttp::error::bad_transfer_encoding).message());
}

}  // namespace

util::Error ReadFailure(const boost::system::error_code& ec) {
  // The two limits belong to the parser's category too, so they must be tested before the general
  // 400.
  if (ec == bhttp::error::header_limit) {
    return util::Error::Status(431, "Request Header Fields Too Large");
  }
  if (ec == bhttp::error::body_limit) return util::Error::Status(413, "Request Entity Too Large");
  // These two codes mean that the peer closed the connection, between messages or inside one.
  if (IsParserError(ec) && ec != bhttp::error::end_of_stream &&
      ec != bhttp::error::partial_message) {
    return util::Error::Status(400, ec.message());
  }
  return {};
}

util::Error ReadTimedOut() { return util::Error::Status(408, "Request Timeout"); }

util::Error CheckTransferCoding(const RequestParser& parser) {
  const auto& fields = parser.get();
  auto range = fields.equal_range(bhttp::field::transfer_encoding);
  if (range.first == range.second) return {};
  // The codings of every Transfer-Encoding line in order, as one list; empty elements of
  // the list syntax are passed over. A coding keeps its parameters, so "chunked;x=1" is
  // not chunked.
  std::vector<std::string_view> codings;
  for (auto it = range.first; it != range.second; ++it) {
    std::string_view value = it->value();
    while (!value.empty()) {
      size_t comma = value.find(',');
      std::string_view element = TrimSpace(value.substr(0, comma));
      if (!element.empty()) codings.push_back(element);
      if (comma == std::string_view::npos) break;
      value.remove_prefix(comma + 1);
    }
  }
  if (codings.empty()) return BadTransferEncoding();
  // Looks at all codings but the last: "chunked, gzip" gets 400 here, while "gzip, chunked" goes
  // on to the 501 below.
  for (size_t i = 0; i + 1 < codings.size(); ++i) {
    // Parameters are cut off only for this test, so "chunked;x=1, gzip" is 400 but "chunked;x=1"
    // alone is 501.
    std::string_view name = TrimSpace(codings[i].substr(0, codings[i].find(';')));
    if (IsChunked(name)) return BadTransferEncoding();
  }
  for (std::string_view coding : codings) {
    if (!IsChunked(coding)) return util::Error::Status(501, "Not Implemented");
  }
  // Exactly "chunked": the parser must have taken the body as chunked too.
  if (!parser.chunked()) return BadTransferEncoding();
  return {};
}

}  // namespace http
