// The /swagger route of the running service: redirects with and without
// X-Forwarded-Prefix, the document and the page, the UI files' headers for GET and HEAD,
// the page-not-found envelope for a missing file and with EnableSwag false, and the 405
// for other methods. Skipped (with the reason) while the binary does not serve HTTP.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>

#include "integration/swagger_service.h"

namespace {

using boost::beast::http::verb;
using swagger_test::Reply;
using swagger_test::Service;
using ::testing::HasSubstr;

// The whole body is compared, so the order of the members and the spacing count too. Missing files
// and the switched-off route share this text, which means a client cannot tell the two apart.
constexpr const char* kNotFound = R"({"code":404,"data":null,"msg":"页面不存在"})";

// Starting the binary is slow compared with a request, so the suite starts one service per
// EnableSwag setting and all its tests share them. A test must therefore leave no state behind in
// the service.
class SwaggerServiceTest : public ::testing::Test {
 protected:
  // Three outcomes are kept apart: a set service is running, a null one with placeholder set skips
  // the tests, and a null one without it fails them with why as the message.
  struct Started {
    std::unique_ptr<Service> service;  // null when it did not start
    std::string why;
    bool placeholder = false;
  };
  // The function's statics give one slot per setting, filled by SetUpTestSuite before the first
  // test and read by the macro in each test.
  static Started& Instance(bool enabled) {
    static Started on, off;
    return enabled ? on : off;
  }
  static void SetUpTestSuite() {
    for (bool enabled : {true, false}) {
      Started& st = Instance(enabled);
      st.service =
          std::make_unique<Service>(enabled ? "EnableSwag = true\n" : "EnableSwag = false\n");
      // Placeholder has to be asked before reset destroys the object. The null pointer left behind
      // is what REQUIRE_SERVICE looks at, so a failed start is reported by the tests themselves.
      if (!st.service->Start(&st.why)) {
        st.placeholder = st.service->Placeholder();
        st.service.reset();
      }
    }
  }
  static void TearDownTestSuite() {
    // The slots are static and would otherwise hold the services until the process exits.
    Instance(true).service.reset();
    Instance(false).service.reset();
  }
  Reply Get(Service* s, const std::string& target, const Service::Headers& headers = {}) {
    auto r = s->Send(verb::get, target, headers);
    // An ASSERT cannot be used in a function that returns a value. A failed request is recorded
    // here and an empty Reply goes back, so the caller's checks fail in turn instead of reading an
    // empty optional.
    EXPECT_TRUE(r.has_value()) << target;
    return r.value_or(Reply{});
  }
};

// A build without the HTTP server has a placeholder entry that returns 0 at once: the tests
// say so and skip. A binary that fails to start otherwise fails them.
#define REQUIRE_SERVICE(var, enabled)                                                        \
  Service* var = Instance(enabled).service.get();                                            \
  if (var == nullptr && Instance(enabled).placeholder) {                                     \
    GTEST_SKIP() << "the service binary does not serve HTTP yet: " << Instance(enabled).why; \
  }                                                                                          \
  ASSERT_NE(var, nullptr) << Instance(enabled).why

TEST_F(SwaggerServiceTest, BarePrefixRedirectsToThePage) {
  // This is a macro because skipping and asserting work by returning from the test body, which a
  // called function could not do.
  REQUIRE_SERVICE(s, true);
  struct Case {
    const char* target;
    const char* forwarded;
    const char* location;
  };
  // The forwarded prefix loses its trailing slash, so "/api/" and "/api" give the same target. A
  // list is joined part by part: "/a/,/b/" becomes "/a/b". The query is carried over as sent, with
  // %20 left encoded.
  const Case cases[] = {
      {"/swagger", nullptr, "/swagger/index.html"},
      {"/swagger/", nullptr, "/swagger/index.html"},
      {"/swagger/", "/api/", "/api/swagger/index.html"},
      {"/swagger", "/api", "/api/swagger/index.html"},
      {"/swagger/", "/a/,/b/", "/a/b/swagger/index.html"},
      {"/swagger/?access_token=a%20b&c", "/api", "/api/swagger/index.html?access_token=a%20b&c"},
  };
  for (const Case& c : cases) {
    Service::Headers h;
    // A null prefix sends no header at all, which is a different case from sending an empty one.
    if (c.forwarded != nullptr) h.emplace_back("X-Forwarded-Prefix", c.forwarded);
    Reply r = Get(s, c.target, h);
    EXPECT_EQ(r.status, 301) << c.target;
    EXPECT_EQ(r.Header("Location"), c.location) << c.target;
    EXPECT_EQ(r.body, "") << c.target;
  }
}

TEST_F(SwaggerServiceTest, DocumentHasItsFixedMembers) {
  REQUIRE_SERVICE(s, true);
  Reply r = Get(s, "/swagger/doc.json");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.Header("Content-Type"), "application/json");
  // The newlines and indentation belong to the match: 4 spaces place a member at the top level, 8
  // inside a nested object. The version line has no comma, so it must be the last member of its
  // object.
  for (const char* line :
       {"\n    \"schemes\": [],\n", "\n    \"host\": \"\",\n", "\n    \"basePath\": \"/\",\n",
        "\n        \"version\": \"1.0\"\n", "\n        \"title\": \"orvane-middle-service API\",\n",
        "\n    \"swagger\": \"2.0\",\n"}) {
    EXPECT_THAT(r.body, HasSubstr(line));
  }
}

TEST_F(SwaggerServiceTest, PageUsesTheRequestsPrefix) {
  REQUIRE_SERVICE(s, true);
  Reply plain = Get(s, "/swagger/index.html");
  EXPECT_EQ(plain.status, 200);
  EXPECT_EQ(plain.Header("Content-Type"), "text/html");
  EXPECT_THAT(plain.body, HasSubstr("<meta charset=\"UTF-8\">"));
  // The opening brace and the closing comma pin url as the first of several members in the page's
  // settings.
  EXPECT_THAT(plain.body, HasSubstr(R"({"url":"/swagger/doc.json",)"));
  EXPECT_THAT(plain.body, HasSubstr(R"("docExpansion":"list")"));
  Reply forwarded = Get(s, "/swagger/index.html", {{"X-Forwarded-Prefix", "/api/"}});
  EXPECT_THAT(forwarded.body, HasSubstr(R"({"url":"/api/swagger/doc.json",)"));
  // A request after it without the header sees the plain prefix again.
  EXPECT_THAT(Get(s, "/swagger/index.html").body, HasSubstr(R"({"url":"/swagger/doc.json",)"));
}

TEST_F(SwaggerServiceTest, FilesCarryTypeLengthAndModificationTime) {
  REQUIRE_SERVICE(s, true);
  struct Case {
    const char* target;
    const char* type;
  };
  // The last extension decides the type: swagger-ui.css.map is served as a plain byte stream and
  // not as text/css.
  const Case cases[] = {
      {"/swagger/swagger-ui.css", "text/css"},
      {"/swagger/swagger-ui-bundle.js", "text/javascript"},
      {"/swagger/favicon-16x16.png", "image/png"},
      {"/swagger/swagger-ui.css.map", "application/octet-stream"},
  };
  for (const Case& c : cases) {
    // GET, then HEAD, then GET again on one connection: a HEAD answer that carried a body
    // would garble the third answer.
    std::vector<Reply> r = s->Exchange({{verb::get, c.target, {}},
                                        {verb::head, c.target, {}},
                                        {verb::get, "/swagger/doc.json", {}}});
    // The replies are indexed below, so a connection that broke off early has to end the test
    // here.
    ASSERT_EQ(r.size(), 3u) << c.target;
    const Reply& get = r[0];
    const Reply& head = r[1];
    EXPECT_EQ(get.status, 200) << c.target;
    EXPECT_EQ(get.Header("Content-Type"), c.type) << c.target;
    EXPECT_FALSE(get.body.empty());
    EXPECT_EQ(get.Header("Content-Length"), std::to_string(get.body.size()));
    // Comparing the value alone would not show a header that was sent twice.
    EXPECT_EQ(get.Count("Content-Length"), 1u);
    EXPECT_THAT(get.Header("Last-Modified"),
                ::testing::MatchesRegex("[A-Z][a-z]{2}, [0-9]{2} [A-Z][a-z]{2} [0-9]{4} "
                                        "[0-9]{2}:[0-9]{2}:[0-9]{2} GMT"));
    EXPECT_EQ(get.Header("Cache-Control"), "");
    EXPECT_EQ(head.status, 200) << c.target;
    EXPECT_EQ(head.Header("Content-Type"), c.type);
    // HEAD must announce the length GET would send even though no body follows, so both replies
    // are compared with each other and not with a fixed number.
    EXPECT_EQ(head.Header("Content-Length"), get.Header("Content-Length"));
    EXPECT_EQ(head.Header("Last-Modified"), get.Header("Last-Modified"));
    EXPECT_EQ(head.body, "");
    EXPECT_EQ(r[2].status, 200);
    EXPECT_EQ(r[2].Header("Content-Type"), "application/json");
  }
}

TEST_F(SwaggerServiceTest, MissingFileIsThePageNotFoundEnvelope) {
  REQUIRE_SERVICE(s, true);
  // The targets miss in three ways: an unknown name, a path below an existing document, and an
  // existing file name under a directory that is not there. The last one shows that the whole path
  // is matched, not just the file name.
  for (const char* target :
       {"/swagger/nothing.js", "/swagger/doc.json/x", "/swagger/js/swagger-ui.js"}) {
    Reply r = Get(s, target);
    EXPECT_EQ(r.status, 404) << target;
    EXPECT_EQ(r.body, kNotFound) << target;
    EXPECT_EQ(r.Header("Content-Type"), "application/json");
  }
}

TEST_F(SwaggerServiceTest, OtherMethodsAreNotAllowed) {
  REQUIRE_SERVICE(s, true);
  // The page exists for GET, so the refusal comes from the method alone. The envelope carries code
  // 500 while the HTTP status is 405; the two are separate values.
  for (verb method : {verb::post, verb::put, verb::delete_}) {
    auto r = s->Send(method, "/swagger/index.html");
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->status, 405);
    EXPECT_EQ(r->Header("Allow"), "GET, HEAD");
    EXPECT_EQ(r->body, R"({"code":500,"data":null,"msg":"Method Not Allowed"})");
  }
}

TEST_F(SwaggerServiceTest, DisabledRouteAnswersPageNotFound) {
  REQUIRE_SERVICE(off, false);
  // With the route on, the first two targets redirect and the others are served. With it off, each
  // must give the same 404, so not even the redirect reveals the route.
  for (const char* target : {"/swagger", "/swagger/", "/swagger/index.html", "/swagger/doc.json",
                             "/swagger/swagger-ui.css"}) {
    auto r = off->Send(verb::get, target);
    ASSERT_TRUE(r.has_value()) << target;
    EXPECT_EQ(r->status, 404) << target;
    EXPECT_EQ(r->body, kNotFound) << target;
  }
}

}  // namespace
