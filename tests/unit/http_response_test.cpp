/*
 * Serializes hand-filled contexts and compares the resulting bytes, with no server running.
 * Serialize joins head and body into what a client would receive. AfterDate checks the status and
 * Date lines and returns the rest, so the comparisons do not depend on the clock.
 */
#include "http/response.h"

#include <gtest/gtest.h>

namespace {

// A true return means the body was left out of the output and has to follow it; adding it here
// gives the full text in both cases.
std::string Serialize(const http::Ctx& ctx, http::ResponseOptions options = {}) {
  std::string out;
  bool apart = http::SerializeResponse(ctx, options, &out);
  if (apart) out += ctx.ResponseBody();
  return out;
}

// The part after the Date line, which changes every second; the line's form is checked.
std::string AfterDate(const std::string& wire) {
  size_t status_end = wire.find("\r\n");
  EXPECT_TRUE(wire.starts_with("HTTP/1.1 ")) << wire;
  // The view is made before substr: std::string::substr would return a temporary, and date would
  // dangle.
  std::string_view date = std::string_view(wire).substr(status_end + 2);
  EXPECT_TRUE(date.starts_with("Date: ")) << wire;
  date.remove_prefix(6);
  // "Sun, 20 Dec 2026 03:38:11 GMT\r\n"
  EXPECT_GE(date.size(), 31u);
  // The date takes 29 characters, with the comma at 3, the space before the time at 16 and the
  // colons at 19 and 22; the line break makes 31.
  std::string_view value = date.substr(0, 29);
  EXPECT_EQ(value[3], ',') << value;
  EXPECT_EQ(value.substr(16, 1), " ") << value;
  EXPECT_EQ(value[19], ':') << value;
  EXPECT_EQ(value[22], ':') << value;
  EXPECT_TRUE(value.ends_with(" GMT")) << value;
  EXPECT_EQ(date.substr(29, 2), "\r\n") << value;
  return std::string(date.substr(31));
}

TEST(Response, ContentTypeRulesAndHeaders) {
  http::Ctx ctx;
  ctx.SetBody("hello");
  EXPECT_EQ(AfterDate(Serialize(ctx)),
            "Content-Type: text/plain; charset=utf-8\r\nContent-Length: 5\r\n\r\nhello");

  http::Ctx empty;
  EXPECT_EQ(AfterDate(Serialize(empty)), "Content-Length: 0\r\n\r\n");

  http::Ctx json;
  json.SetHeader("content-type", "application/json");
  json.SetHeader("access-control-allow-origin", "*");
  json.SetHeader("Content-Length", "999");  // the server writes its own
  json.SetBody("{}");
  http::ResponseOptions opts;
  opts.server_header = "KelmServer";
  std::string wire = Serialize(json, opts);
  EXPECT_TRUE(wire.starts_with("HTTP/1.1 200 OK\r\n")) << wire;
  EXPECT_EQ(AfterDate(wire),
            "Server: KelmServer\r\nContent-Type: application/json\r\n"
            "Access-Control-Allow-Origin: *\r\nContent-Length: 2\r\n\r\n{}");
}

TEST(Response, HeadNoContentAndClose) {
  http::Ctx ctx;
  ctx.Status(404);
  ctx.SetBody("abc");
  http::ResponseOptions head;
  head.head = true;
  head.close = true;
  std::string wire = Serialize(ctx, head);
  EXPECT_TRUE(wire.starts_with("HTTP/1.1 404 Not Found\r\n"));
  // HEAD still announces the 3 bytes of "abc". Serialize would append them on a true return, so
  // this ending also shows that the call returned false.
  EXPECT_TRUE(wire.ends_with("Content-Length: 3\r\nConnection: close\r\n\r\n")) << wire;

  http::Ctx none;
  none.Status(204);
  // A 204 has no length line either; what is left is the blank line that ends the head.
  EXPECT_EQ(AfterDate(Serialize(none)), "\r\n");

  // A large body stays in the context and goes out behind the head.
  http::Ctx big;
  big.SetBody(std::string(100000, 'x'));
  std::string out;
  EXPECT_TRUE(http::SerializeResponse(big, {}, &out));
  EXPECT_TRUE(out.ends_with("Content-Length: 100000\r\n\r\n"));
}

TEST(Response, CanonicalHeaderNames) {
  EXPECT_EQ(http::CanonicalHeaderName("content-type"), "Content-Type");
  EXPECT_EQ(http::CanonicalHeaderName("ACCESS-CONTROL-ALLOW-ORIGIN"),
            "Access-Control-Allow-Origin");
  EXPECT_EQ(http::CanonicalHeaderName("x-a"), "X-A");
}

}  // namespace
