// Serialisation of an answer into the bytes sent on the connection: status line, Date
// (cached per second), Server when set, the handler's headers in canonical case, the
// content-type rules, Content-Length, and the body unless the request was HEAD.
#pragma once

#include <string>
#include <string_view>

#include "http/context.h"

namespace http {

struct ResponseOptions {
  std::string_view server_header;  // empty: no Server header
  bool head = false;               // HEAD request: headers as for GET, no body
  bool close = false;              // the connection closes after this answer
  bool keep_alive_header = false;  // an HTTP/1.0 client asked for keep-alive
  // Bodies up to this size are copied behind the head so that one buffer goes out;
  // larger ones stay in the context and go out in the same gathered write.
  size_t inline_body_limit = 16 * 1024;
  // The head of a streamed answer: "Transfer-Encoding: chunked" instead of Content-Length
  // (or, with close set, neither: the body then ends with the connection), and no body.
  bool stream_head = false;
};

// Writes the head (and the body when it is small) into out; returns true when the body
// must still be sent after out (it was not copied).
bool SerializeResponse(const Ctx& ctx, const ResponseOptions& options, std::string* out);

// Appends the framing of one chunk of size bytes ("1f40\r\n"); the chunk's data and a
// CRLF follow it.
void AppendChunkHeader(std::string* out, size_t size);
// The chunk that ends a chunked body.
inline constexpr std::string_view kLastChunk = "0\r\n\r\n";

// The header name in canonical case: first letter and letters after '-' upper case.
std::string CanonicalHeaderName(std::string_view name);

// The current Date header value ("Mon, 02 Jan 2006 15:04:05 GMT"), recomputed once a
// second per thread.
std::string_view CurrentHttpDate();

}  // namespace http
