// The routing, CORS and error answers of the real binary over real sockets. No data source
// is configured, so the bot type list route answers 200 with the no-data-source envelope:
// enough to see which paths reach it.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "support/http_client.h"
#include "support/service_process.h"

namespace {

using testsupport::Fetch;
using testsupport::HttpClient;
using testsupport::ServiceProcess;

constexpr const char* kNotFound = "{\"code\":404,\"data\":null,\"msg\":\"页面不存在\"}";
// Compared byte for byte, so the order of the members and the wording both count.
constexpr const char* kNoStore = R"({"code":500,"data":null,"msg":"[database] 没有可用的数据源"})";

// Builds the service's configuration text. fmt writes the two flags as true or false, and an empty
// header leaves ServerHeader as an empty string, which the second test uses to turn the Server
// header off.
std::string Config(int port, bool case_sensitive, bool strict, const std::string& header) {
  return fmt::format(
      "[Server]\nAddr = \"127.0.0.1:{}\"\nPreFork = false\nCaseSensitive = {}\n"
      "StrictRouting = {}\nServerHeader = \"{}\"\n",
      port, case_sensitive, strict, header);
}

struct Case {
  const char* method;
  const char* target;
  int status;
  const char* body;  // nullptr: not checked
  const char* allow = nullptr;
};

// Runs the cases in order, each through a Fetch of its own. A request without an answer ends the
// whole table, because ASSERT_TRUE returns from this function; the calling test still goes on
// after it. A wrong status, body or header is only recorded, and the next case follows.
void CheckAll(int port, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    auto r = Fetch(port, c.method, c.target);
    ASSERT_TRUE(r) << c.method << " " << c.target;
    EXPECT_EQ(r->status, c.status) << c.method << " " << c.target;
    // Only nullptr skips the comparison. An empty string is compared like any other, so the HEAD
    // and OPTIONS rows require an empty body.
    if (c.body) {
      EXPECT_EQ(r->body, c.body) << c.method << " " << c.target;
    }
    if (c.allow) {
      EXPECT_EQ(r->Header("Allow"), c.allow) << c.method << " " << c.target;
    }
    // Everything that passed the CORS step carries its headers.
    if (r->status != 400) {
      EXPECT_EQ(r->Header("Access-Control-Allow-Origin"), "*") << c.method << " " << c.target;
    }
  }
}

// With both routing flags off, letter case and trailing slashes do not matter, but the path is not
// percent-decoded for matching: %6C stands for "l", and /bot/type/%6Cist still gets the 404.
TEST(ServerBinary, LenientRoutingCorsAndErrors) {
  int port = testsupport::FreePort();
  ServiceProcess svc(Config(port, false, false, "KelmServer"));
  // The line shows that the service is up; connecting before it could fail for no other reason
  // than timing.
  ASSERT_TRUE(svc.WaitForOutput("[服务启动完成]")) << svc.Stdout();
  // The 405 rows also check Allow, which names the methods the path does have; a route for GET
  // lists HEAD as well. OPTIONS gets its 204 even on a path without a route, and the lower-case
  // "get" is refused with plain text instead of the JSON envelope.
  CheckAll(port, {
                     {"GET", "/bot/type/list", 200, kNoStore},
                     {"GET", "/BOT/Type/List", 200, kNoStore},
                     {"GET", "/bot/type/list/", 200, kNoStore},
                     {"GET", "/bot/type/list//", 200, kNoStore},
                     {"HEAD", "/bot/type/list", 200, ""},
                     {"GET", "/bot/type/%6Cist", 404, kNotFound},
                     {"GET", "/", 404, kNotFound},
                     {"GET", "/swagger/index.html", 404, kNotFound},
                     {"GET", "/bot/type/add", 405,
                      R"({"code":500,"data":null,"msg":"Method Not Allowed"})", "POST"},
                     {"POST", "/bot/type/list", 405, nullptr, "GET, HEAD"},
                     {"OPTIONS", "/no/such/path", 204, ""},
                     {"get", "/bot/type/list", 400, "Invalid http method"},
                 });
  // This request also leaves the "Cannot GET /nothing" line that the log checks at the end look
  // for.
  auto r = Fetch(port, "GET", "/nothing");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Header("Server"), "KelmServer");
  EXPECT_EQ(r->Header("Vary"), "Origin");
  EXPECT_EQ(r->Header("Content-Type"), "application/json");
  EXPECT_TRUE(r->Header("Date"));
  auto head = Fetch(port, "HEAD", "/bot/type/list");
  ASSERT_TRUE(head);
  // HEAD sends no body but announces the length the GET answer would have. size() counts UTF-8
  // bytes, not characters, as Content-Length does.
  EXPECT_EQ(head->Header("Content-Length"), std::to_string(std::string(kNoStore).size()));

  // A preflight gets back the header names it asked for, while the list of methods is fixed and
  // does not depend on the path.
  auto pre = Fetch(port, "OPTIONS", "/x", {"Access-Control-Request-Headers: X-A, X-B"});
  ASSERT_TRUE(pre);
  EXPECT_EQ(pre->Header("Access-Control-Allow-Methods"), "GET,POST,HEAD,PUT,DELETE,PATCH");
  EXPECT_EQ(pre->Header("Access-Control-Allow-Headers"), "X-A, X-B");
  EXPECT_FALSE(pre->Header("Content-Type"));

  // Failures before routing, through the global error handler, without CORS headers.
  HttpClient big;
  ASSERT_TRUE(big.Connect(port));
  // 4194305 is 4 * 1024 * 1024 + 1, one byte over the body limit.
  auto too_large = big.Request("POST", "/bot/type/add", {}, std::string(4194305, 'x'));
  ASSERT_TRUE(too_large);
  EXPECT_EQ(too_large->status, 413);
  EXPECT_FALSE(too_large->Header("Access-Control-Allow-Origin"));
  EXPECT_TRUE(big.PeerClosed());
  auto long_head = Fetch(port, "GET", "/", {"X: " + std::string(5000, 'a')});
  ASSERT_TRUE(long_head);
  EXPECT_EQ(long_head->status, 431);

  // The error handler's log lines: debug "err ..." for status errors, error "<nil>" after a
  // successful write of a non-404 error envelope. Log lines may follow the answers by a
  // moment.
  for (const char* line :
       {"\tDEBUG\tapi/error_handler.cpp:", "\terr Cannot GET /nothing\n",
        "\terr Request Entity Too Large\n", "\tERROR\tapi/error_handler.cpp:", "\t<nil>\n"}) {
    EXPECT_TRUE(svc.WaitForOutput(line)) << line << "\n" << svc.Stdout();
  }
}

// The same list path with both flags on: another letter case or one extra slash now leads to the
// 404 envelope, and only the exact spelling reaches the route.
TEST(ServerBinary, StrictCaseSensitiveRoutingWithoutServerHeader) {
  int port = testsupport::FreePort();
  ServiceProcess svc(Config(port, true, true, ""));
  ASSERT_TRUE(svc.WaitForOutput("[服务启动完成]")) << svc.Stdout();
  CheckAll(port, {
                     {"GET", "/bot/type/list", 200, kNoStore},
                     {"GET", "/BOT/Type/List", 404, kNotFound},
                     {"GET", "/bot/type/list/", 404, kNotFound},
                     {"GET", "/bot/type/list//", 404, kNotFound},
                 });
  auto r = Fetch(port, "GET", "/bot/type/list");
  ASSERT_TRUE(r);
  // An empty ServerHeader means that the header is left out, not sent with an empty value.
  EXPECT_FALSE(r->Header("Server"));
}

}  // namespace
