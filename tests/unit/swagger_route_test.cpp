// The /swagger/* handler called directly with a request context: redirects, the document,
// the UI page and its settings, the embedded files and their headers, the route prefix
// folded from X-Forwarded-Prefix (hostile values included), and the missing file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include <absl/time/time.h>

#include "api/swagger.h"
#include "api/swagger_files.h"
#include "api/swagger_page.h"
#include "docs/swag.h"
#include "http/context.h"

namespace {

namespace beast_http = boost::beast::http;
using ::testing::HasSubstr;
using ::testing::Not;

// A request for /swagger/<param> as the router hands it over.
struct Call {
  // Holds the request and, once the constructor has run, the response that the tests inspect.
  http::Ctx ctx;
  // What the handler returned; it tests false on success.
  util::Error err;

  // Constructing a Call runs the handler to its end, so a test only has to read ctx and err
  // afterwards. No router or error handler is involved, and an error stays in err instead of being
  // turned into a response.
  Call(std::string param, std::string forwarded_prefix = "", bool with_header = false,
       beast_http::verb method = beast_http::verb::get, route::SwaggerOptions options = {}) {
    // Beast writes the HTTP version as a number, 11 for HTTP/1.1.
    http::Ctx::Request req{method, "/swagger/" + param, 11};
    // An empty prefix normally sends no header at all; with_header sends the header with an empty
    // value instead.
    if (with_header || !forwarded_prefix.empty()) req.set("X-Forwarded-Prefix", forwarded_prefix);
    ctx.Reset(std::move(req));
    // The parameter is cut from the path of the request just set, so Reset has to come first. For
    // the param "/" the path is "/swagger//" and "/" is left.
    ctx.SetParam(ctx.Path().substr(std::string_view("/swagger/").size()));
    err = route::NewSwaggerRoute(std::move(options))(ctx);
  }
};

// Reads a file of the installed npm package as the reference for the embedded copy. A missing file
// and an empty one both give an empty string, so callers treat empty as not there.
std::string ReadPackageFile(const std::string& name) {
  std::ifstream in(std::string(ORVANE_SOURCE_DIR) + "/node_modules/swagger-ui-dist/" + name,
                   std::ios::binary);
  if (!in) return {};
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(SwaggerRoute, BarePrefixRedirectsToThePage) {
  struct Case {
    std::string param, forwarded, location;
  };
  // The last case traced: "/a/,/b//" is split at the comma, the pieces lose their trailing slashes
  // and become /a and /b, and joined before /swagger/ they give /a/b/swagger/index.html.
  const Case cases[] = {
      {"", "", "/swagger/index.html"},
      {"/", "", "/swagger/index.html"},
      {"", "/api/", "/api/swagger/index.html"},
      {"/", "/api", "/api/swagger/index.html"},
      {"", "/a/,/b//", "/a/b/swagger/index.html"},
  };
  for (const Case& c : cases) {
    Call call(c.param, c.forwarded);
    EXPECT_FALSE(call.err) << call.err.Text();
    EXPECT_EQ(call.ctx.StatusCode(), 301) << c.param << " " << c.forwarded;
    EXPECT_EQ(call.ctx.ResponseHeader("Location"), c.location);
    EXPECT_EQ(call.ctx.ResponseBody(), "");
  }
}

TEST(SwaggerRoute, DocJsonIsTheRegisteredDocument) {
  Call call("doc.json");
  ASSERT_FALSE(call.err) << call.err.Text();
  std::string doc;
  // The expected body comes from the registry rather than from a fixed text, so a change to the
  // document needs no change here.
  ASSERT_FALSE(swag::ReadDoc("swagger", &doc));
  EXPECT_EQ(call.ctx.StatusCode(), 200);
  EXPECT_EQ(call.ctx.ResponseHeader("Content-Type"), "application/json");
  EXPECT_EQ(call.ctx.ResponseBody(), doc);
}

TEST(SwaggerRoute, UnregisteredDocumentNameIsAnError) {
  route::SwaggerOptions options;
  // The page's document is looked up by this name at the request, so a wrong name shows up as an
  // error of the call.
  options.instance_name = "missing";
  Call call("doc.json", "", false, beast_http::verb::get, options);
  ASSERT_TRUE(call.err);
  EXPECT_EQ(call.err.Text(), "no swag named \"missing\" was registered");
  EXPECT_FALSE(call.err.IsStatusError());  // the global error handler answers it with 500
}

TEST(SwaggerRoute, PageStartsTheUiWithItsSettings) {
  Call call("index.html");
  ASSERT_FALSE(call.err);
  EXPECT_EQ(call.ctx.StatusCode(), 200);
  EXPECT_EQ(call.ctx.ResponseHeader("Content-Type"), "text/html");
  const std::string& page = call.ctx.ResponseBody();
  EXPECT_THAT(page, HasSubstr("<meta charset=\"UTF-8\">"));
  EXPECT_THAT(page, HasSubstr("<title>Swagger UI</title>"));
  EXPECT_THAT(page, HasSubstr("<div id=\"swagger-ui\"></div>"));
  // The settings are compared as one run of JSON, so the order of the keys and the lack of spaces
  // matter too.
  EXPECT_THAT(page, HasSubstr(R"({"url":"/swagger/doc.json","layout":"StandaloneLayout",)"
                              R"("deepLinking":false,"defaultModelRendering":"example",)"
                              R"("docExpansion":"list","showMutatedRequest":false})"));
  EXPECT_THAT(page, HasSubstr("[SwaggerUIBundle.plugins.DownloadUrl]"));
  EXPECT_THAT(page, HasSubstr("[SwaggerUIBundle.presets.apis, SwaggerUIStandalonePreset]"));
  EXPECT_THAT(page, HasSubstr("config.filter = false;"));
  EXPECT_THAT(page, HasSubstr(R"({"activate": true, "theme": "agate"})"));
  EXPECT_THAT(page, HasSubstr("dom_id = \"#swagger-ui\""));
  // Works offline: nothing is loaded from another host.
  EXPECT_THAT(page, Not(HasSubstr("//fonts.")));
  // This bans the text anywhere in the page, so even a comment or a namespace containing an
  // absolute address would fail the test.
  EXPECT_THAT(page, Not(HasSubstr("http")));
  // Every file the page loads is one the route serves.
  for (const char* asset : {"swagger-ui.css", "favicon-32x32.png", "favicon-16x16.png",
                            "swagger-ui-bundle.js", "swagger-ui-standalone-preset.js"}) {
    // The assets are loaded by relative address, so they resolve beside the page under whatever
    // prefix it was reached.
    EXPECT_THAT(page, HasSubstr(std::string("\"./") + asset + "\""));
    // The file table is keyed with a leading slash, unlike the route parameter.
    EXPECT_NE(route::swagger_ui::FindFile(std::string("/") + asset), nullptr) << asset;
  }
}

TEST(SwaggerRoute, ForwardedPrefixReachesTheDocumentUrl) {
  // The slash at the end of "/api/" is trimmed before /swagger/ is added, so the address has no
  // double slash.
  EXPECT_THAT(Call("index.html", "/api/").ctx.ResponseBody(),
              HasSubstr(R"({"url":"/api/swagger/doc.json",)"));
  EXPECT_THAT(Call("index.html", "/a,/b/").ctx.ResponseBody(),
              HasSubstr(R"({"url":"/a/b/swagger/doc.json",)"));
}

TEST(SwaggerRoute, HostilePrefixCannotLeaveItsJsonString) {
  const std::string hostile = R"(/x"</script><script>alert(1)</script><!--&)";
  Call call("index.html", hostile);
  const std::string& page = call.ctx.ResponseBody();
  EXPECT_THAT(page, Not(HasSubstr("<script>alert")));
  EXPECT_THAT(page, Not(HasSubstr("<!--")));
  EXPECT_THAT(page, HasSubstr(R"({"url":"/x\"\u003c/script\u003e\u003cscript\u003ealert(1))"
                              R"(\u003c/script\u003e\u003c!--\u0026/swagger/doc.json",)"));
}

TEST(SwaggerPrefix, FoldingTable) {
  struct Case {
    const char* forwarded;
    const char* prefix;
  };
  // The value is split at commas, pieces longer than one character lose their trailing slashes,
  // and the rest is joined before /swagger/. An empty piece adds nothing, so "/a,,/b" gives /a/b.
  // For "/,/" the two slashes are kept and make "///swagger/", whose leading run then shrinks to
  // one slash.
  const Case cases[] = {
      {"", "/swagger/"},
      {"/api", "/api/swagger/"},
      {"/api/", "/api/swagger/"},
      {"/api///", "/api/swagger/"},
      {"/a/,/b/", "/a/b/swagger/"},
      {"/a,,/b", "/a/b/swagger/"},
      {"/a,/", "/a//swagger/"},  // a piece of one character is left alone
      {"//", "/swagger/"},       // two characters: both slashes trimmed
      {" /a/", " /a/swagger/"},
      // Never a reference to another host: a leading run of slashes (or any backslash
      // there, read as a slash by browsers), also after spaces, becomes one slash.
      {"/", "/swagger/"},
      {"/,/", "/swagger/"},
      {"//evil.example", "/evil.example/swagger/"},
      {"///evil.example//", "/evil.example/swagger/"},
      {"/\\evil.example", "/evil.example/swagger/"},
      {"\\evil.example", "/evil.example/swagger/"},
      {"  //evil.example", "/evil.example/swagger/"},
      {"/a//b", "/a//b/swagger/"},
      // A value with a line break or another control character is refused whole.
      {"/x\r\nSet-Cookie: a=b", "/swagger/"},
      {"/x\nLocation: //evil", "/swagger/"},
      {"/x\r", "/swagger/"},
      {"/x\t/y", "/swagger/"},
      {"/x\x7f", "/swagger/"},
      // A scheme would point the redirect at another site: refused whole; a colon inside a
      // path is fine.
      {"https://evil.example", "/swagger/"},
      {"javascript:alert(1)", "/swagger/"},
      {"/api:v1", "/api:v1/swagger/"},
  };
  for (const Case& c : cases) {
    // The second argument is the route's own prefix, and it is also the result when the forwarded
    // value is refused.
    EXPECT_EQ(route::swagger_ui::RequestPrefix(c.forwarded, "/swagger/"), c.prefix)
        << '"' << c.forwarded << '"';
  }
}

TEST(SwaggerPrefix, LineBreakInHeaderNeverReachesLocation) {
  // Set straight into the request, as a parser that let it through would hand it over.
  Call call("", "/p\r\nSet-Cookie: a=b");
  // A refused prefix doesn't fail the request: the redirect is still sent, just without the
  // prefix.
  EXPECT_EQ(call.ctx.StatusCode(), 301);
  EXPECT_EQ(call.ctx.ResponseHeader("Location"), "/swagger/index.html");
}

TEST(SwaggerPage, TitleIsHtmlEscaped) {
  const std::string page = route::swagger_ui::RenderPage("<b>\"A&B'</b>", "/d.json");
  // Quotes are expected as the numeric entities &#34; and &#39;, the other special characters as
  // named ones. The ampersand must be escaped once, not again inside the entities.
  EXPECT_THAT(page, HasSubstr("<title>&lt;b&gt;&#34;A&amp;B&#39;&lt;/b&gt;</title>"));
}

TEST(SwaggerFiles, ServedWithTypeLengthAndStartTime) {
  struct Case {
    const char* name;
    const char* type;
  };
  // Source maps and other extensions without a type of their own fall back to
  // application/octet-stream.
  const Case cases[] = {
      {"swagger-ui.css", "text/css"},
      {"swagger-ui-bundle.js", "text/javascript"},
      {"swagger-ui-standalone-preset.js", "text/javascript"},
      {"favicon-32x32.png", "image/png"},
      {"swagger-ui.css.map", "application/octet-stream"},
      {"swagger-ui-bundle.js.map", "application/octet-stream"},
      {"oauth2-redirect.html", "text/html"},
  };
  for (const Case& c : cases) {
    Call call(c.name);
    ASSERT_FALSE(call.err) << c.name;
    EXPECT_EQ(call.ctx.StatusCode(), 200) << c.name;
    EXPECT_EQ(call.ctx.ResponseHeader("Content-Type"), c.type) << c.name;
    const std::string on_disk = ReadPackageFile(c.name);
    // Stops here if the package file can't be read, as an empty reference would say nothing about
    // the response.
    ASSERT_FALSE(on_disk.empty()) << c.name;
    // Comparing inside EXPECT_TRUE keeps a failure message to the name; EXPECT_EQ would print both
    // file contents.
    EXPECT_TRUE(call.ctx.ResponseBody() == on_disk) << c.name << " differs from the package";
    EXPECT_EQ(call.ctx.ResponseHeader("Content-Length"), std::to_string(on_disk.size()));
    // The header carries one shared value for the files, not the modification time of each on
    // disk.
    EXPECT_EQ(call.ctx.ResponseHeader("Last-Modified"), route::swagger_ui::LastModified());
    EXPECT_EQ(call.ctx.ResponseHeader("Cache-Control"), "");
  }
}

TEST(SwaggerFiles, EveryListedFileThePackageShipsIsEmbedded) {
  // These are candidates, and the installed package need not have each of them. What is on disk
  // decides which ones must be embedded.
  const char* listed[] = {"favicon-16x16.png",
                          "favicon-32x32.png",
                          "index.css",
                          "index.html",
                          "oauth2-redirect.html",
                          "swagger-initializer.js",
                          "swagger-ui-bundle.js",
                          "swagger-ui-bundle.js.map",
                          "swagger-ui-es-bundle-core.js",
                          "swagger-ui-es-bundle-core.js.map",
                          "swagger-ui-es-bundle.js",
                          "swagger-ui-es-bundle.js.map",
                          "swagger-ui-standalone-preset.js",
                          "swagger-ui-standalone-preset.js.map",
                          "swagger-ui.css",
                          "swagger-ui.css.map",
                          "swagger-ui.js",
                          "swagger-ui.js.map"};
  size_t shipped = 0;
  for (const char* name : listed) {
    const std::string on_disk = ReadPackageFile(name);
    const route::swagger_ui::File* f = route::swagger_ui::FindFile(std::string("/") + name);
    if (on_disk.empty()) {
      // A file that the package lacks must not be in the table either, so a stale embedded copy
      // fails here.
      EXPECT_EQ(f, nullptr) << name;
      continue;
    }
    ++shipped;
    ASSERT_NE(f, nullptr) << name;
    EXPECT_TRUE(f->content == on_disk) << name;
  }
  // Together with the loop this rules out extra entries: a file embedded under a name not listed
  // above would make the table larger than the count.
  EXPECT_EQ(route::swagger_ui::Files().size(), shipped);
}

TEST(SwaggerFiles, ContentTypeByExtension) {
  using route::swagger_ui::ContentTypeFor;
  EXPECT_EQ(ContentTypeFor("/a.css"), "text/css");
  EXPECT_EQ(ContentTypeFor("/a.js"), "text/javascript");
  EXPECT_EQ(ContentTypeFor("/a.png"), "image/png");
  EXPECT_EQ(ContentTypeFor("/a.html"), "text/html");
  // The last extension decides, so .js.map is not taken for a script.
  EXPECT_EQ(ContentTypeFor("/a.js.map"), "application/octet-stream");
  EXPECT_EQ(ContentTypeFor("/a.json"), "application/octet-stream");
  // A name without an extension gets the same fallback.
  EXPECT_EQ(ContentTypeFor("/LICENSE"), "application/octet-stream");
}

TEST(SwaggerFiles, LastModifiedIsAnHttpDateInUtc) {
  // The day is padded to two digits, as in "06 Nov", and the zone is written as GMT.
  EXPECT_EQ(route::swagger_ui::HttpDate(absl::FromUnixSeconds(784111777)),
            "Sun, 06 Nov 1994 08:49:37 GMT");
  // A leap day at midnight: 951782400 is exactly 11016 days of 86400 seconds.
  EXPECT_EQ(route::swagger_ui::HttpDate(absl::FromUnixSeconds(951782400)),
            "Tue, 29 Feb 2000 00:00:00 GMT");
  // Just the shape is checked here, against the whole string, since no fixed date is expected.
  EXPECT_THAT(route::swagger_ui::LastModified(),
              ::testing::MatchesRegex("[A-Z][a-z]{2}, [0-9]{2} [A-Z][a-z]{2} [0-9]{4} "
                                      "[0-9]{2}:[0-9]{2}:[0-9]{2} GMT"));
}

TEST(SwaggerRoute, MissingFileIsTheRoutersNotFound) {
  struct Case {
    const char* param;
    beast_http::verb method;
    const char* message;
  };
  // Names are matched exactly: the letter case counts, a slash after doc.json makes it another
  // name, and a file in a subdirectory is not found by its last part. The message repeats the
  // method and the full path of the request.
  const Case cases[] = {
      {"nothing.js", beast_http::verb::get, "Cannot GET /swagger/nothing.js"},
      {"Swagger-UI.css", beast_http::verb::get, "Cannot GET /swagger/Swagger-UI.css"},
      {"doc.json/", beast_http::verb::head, "Cannot HEAD /swagger/doc.json/"},
      {"sub/swagger-ui.css", beast_http::verb::get, "Cannot GET /swagger/sub/swagger-ui.css"},
  };
  for (const Case& c : cases) {
    Call call(c.param, "", false, c.method);
    ASSERT_TRUE(call.err) << c.param;
    EXPECT_EQ(call.err.StatusCode(), 404);
    EXPECT_EQ(call.err.Text(), c.message);
    // The status is already set on the context as well as carried by the error, while the message
    // stays in the error and the body is left empty.
    EXPECT_EQ(call.ctx.StatusCode(), 404);
    EXPECT_EQ(call.ctx.ResponseBody(), "");
  }
}

}  // namespace
