/*
 * Writes a handler's answer as HTTP/1.1 bytes: status line, Date and Server, the handler's
 * headers, then the framing and connection headers. RoleOf decides which handler headers give way
 * to the server's own. Small bodies are appended to the same buffer, while for larger ones
 * SerializeResponse returns true and the caller has to send the body after the head. Streamed
 * answers get only a head here, and AppendChunkHeader supplies the size line of a chunk.
 */
#include "http/response.h"

#include <strings.h>

#include <boost/beast/http/status.hpp>
#include <charconv>
#include <ctime>

namespace http {
namespace {

bool EqualFold(std::string_view a, std::string_view b) {
  // Equal sizes come first because strncasecmp reads that many bytes from both views.
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// Statuses whose answers carry neither a body nor Content-Length.
bool BodyForbidden(int status) {
  return (status >= 100 && status < 200) || status == 204 || status == 304;
}

void AppendInt(std::string* out, long long v) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  out->append(buf, res.ptr);
}

// Appends name in canonical case: first letter and letters after '-' upper case.
void AppendCanonical(std::string* out, std::string_view name) {
  size_t at = out->size();
  out->append(name);
  bool upper = true;
  for (char* c = out->data() + at; c != out->data() + out->size(); ++c) {
    if (upper && *c >= 'a' && *c <= 'z') *c = static_cast<char>(*c - 'a' + 'A');
    // Letters inside a word are lowered as well: "x-REQUEST-id" becomes "X-Request-Id".
    if (!upper && *c >= 'A' && *c <= 'Z') *c = static_cast<char>(*c - 'A' + 'a');
    upper = *c == '-';
  }
}

// What the serialiser does with a header the handler set.
enum class HeaderRole { kCopy, kContentType, kSkip, kServer };

// Switching on the length first means at most one comparison per header. A new special header
// needs a case for its own length.
HeaderRole RoleOf(std::string_view name) {
  switch (name.size()) {
    case 4:
      return EqualFold(name, "Date") ? HeaderRole::kSkip : HeaderRole::kCopy;
    case 6:
      return EqualFold(name, "Server") ? HeaderRole::kServer : HeaderRole::kCopy;
    case 10:
      return EqualFold(name, "Connection") ? HeaderRole::kSkip : HeaderRole::kCopy;
    case 12:
      return EqualFold(name, "Content-Type") ? HeaderRole::kContentType : HeaderRole::kCopy;
    case 14:
      return EqualFold(name, "Content-Length") ? HeaderRole::kSkip : HeaderRole::kCopy;
    case 17:
      return EqualFold(name, "Transfer-Encoding") ? HeaderRole::kSkip : HeaderRole::kCopy;
    default:
      return HeaderRole::kCopy;
  }
}

}  // namespace

std::string CanonicalHeaderName(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  AppendCanonical(&out, name);
  return out;
}

std::string_view CurrentHttpDate() {
  // Each thread formats the date at most once per second without locking. The returned view points
  // into this buffer, so use it on the same thread before a later call rewrites it.
  thread_local time_t cached_second = -1;
  thread_local char buf[32];
  thread_local size_t len = 0;
  time_t now = time(nullptr);
  if (now != cached_second) {
    struct tm tm;
    gmtime_r(&now, &tm);
    len = strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    cached_second = now;
  }
  return std::string_view(buf, len);
}

// The size is in hexadecimal: 255 gives "ff". A size of 0 gives the line that starts the final
// chunk.
void AppendChunkHeader(std::string* out, size_t size) {
  char buf[20];
  auto res = std::to_chars(buf, buf + sizeof buf, size, 16);
  out->append(buf, res.ptr);
  out->append("\r\n");
}

bool SerializeResponse(const Ctx& ctx, const ResponseOptions& options, std::string* out) {
  int status = ctx.StatusCode();
  const std::string& body = ctx.ResponseBody();
  bool no_body = BodyForbidden(status);
  out->clear();
  // A body over the limit is not copied into this buffer, so no room is reserved for it.
  out->reserve(256 + (body.size() <= options.inline_body_limit ? body.size() : 0));
  out->append("HTTP/1.1 ");
  AppendInt(out, status);
  out->push_back(' ');
  auto reason =
      boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(status));
  out->append(reason.data(), reason.size());
  out->append("\r\nDate: ");
  out->append(CurrentHttpDate());
  out->append("\r\n");
  if (!options.server_header.empty()) {
    out->append("Server: ");
    out->append(options.server_header);
    out->append("\r\n");
  }
  bool has_type = false;
  for (const auto& [name, value] : ctx.ResponseHeaders()) {
    // The server writes these itself.
    HeaderRole role = RoleOf(name);
    // A handler's Server header survives only when the options set none, so the answer does not
    // get both.
    if (role == HeaderRole::kSkip ||
        (role == HeaderRole::kServer && !options.server_header.empty())) {
      continue;
    }
    if (role == HeaderRole::kContentType) has_type = true;
    AppendCanonical(out, name);
    out->append(": ");
    out->append(value);
    out->append("\r\n");
  }
  if (options.stream_head) {
    if (!has_type) out->append("Content-Type: text/plain; charset=utf-8\r\n");
    // Without chunks, the closing of the connection marks the end of the stream.
    if (!options.close) out->append("Transfer-Encoding: chunked\r\n");
  } else if (!no_body) {
    if (!has_type && !body.empty()) out->append("Content-Type: text/plain; charset=utf-8\r\n");
    // Written for a HEAD answer too, giving the size of the body that is then left out.
    out->append("Content-Length: ");
    AppendInt(out, static_cast<long long>(body.size()));
    out->append("\r\n");
  }
  if (options.close) {
    out->append("Connection: close\r\n");
  } else if (options.keep_alive_header) {
    out->append("Connection: keep-alive\r\n");
  }
  out->append("\r\n");
  // False tells the caller that nothing remains to be sent from the body.
  if (no_body || options.head || options.stream_head || body.empty()) return false;
  // The limit is inclusive: with 4096, a body of 4096 bytes is appended and one of 4097 is left to
  // the caller.
  if (body.size() <= options.inline_body_limit) {
    out->append(body);
    return false;
  }
  return true;
}

}  // namespace http
