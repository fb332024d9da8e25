#include "http/response.h"

#include <gtest/gtest.h>

#include <regex>

namespace {

std::string Serialize(const http::Ctx& ctx, http::ResponseOptions options = {}) {
  std::string out;
  bool apart = http::SerializeResponse(ctx, options, &out);
  if (apart) out += ctx.ResponseBody();
  return out;
}

// The part after the Date line, which changes every second.
std::string AfterDate(const std::string& wire) {
  std::smatch m;
  EXPECT_TRUE(std::regex_search(
      wire, m,
      std::regex("^HTTP/1\\.1 [^\r]*\r\nDate: [A-Z][a-z]{2}, \\d\\d [A-Z][a-z]{2} "
                 "\\d{4} \\d\\d:\\d\\d:\\d\\d GMT\r\n")))
      << wire;
  return wire.substr(m.length(0));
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
  EXPECT_TRUE(wire.ends_with("Content-Length: 3\r\nConnection: close\r\n\r\n")) << wire;

  http::Ctx none;
  none.Status(204);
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
