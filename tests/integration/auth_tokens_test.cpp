// Access tokens on the real binary: the rules as a table (missing, wrong, right, query
// parameter, OPTIONS, the API document and its UI, the admin listener), nothing stored and
// one warning line per refused request, no token in any log line or metric, the page
// redirects that keep their query, and a reload that changes the tokens.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "admin_support.h"
#include "support/http_client.h"
#include "support/mysql_env.h"
#include "support/service_process.h"

namespace {

using admintest::AdminGet;
using admintest::AdminSection;
using testsupport::CountOf;
using testsupport::Fetch;
using testsupport::ServiceProcess;

// Compared with the whole body, so key order and spacing count as well as the values.
constexpr const char* kRefused = R"({"code":401,"data":null,"msg":"未授权"})";
constexpr const char* kPost =
    R"({"locationTime":"2023-01-05 09:03:07","latitude":31.2,"longitude":121.5})";

// The list is pasted between the brackets as it stands, so the caller brings the quotes: "'a',
// 'b'" gives Tokens = ['a', 'b'], and an empty string gives an empty array. The leading newline
// keeps the section header on a line of its own.
std::string Tokens(const std::string& list) {
  return fmt::format("\n[Auth]\nTokens = [{}]\n", list);
}

struct Row {
  const char* name;
  const char* method;
  std::string target;
  std::vector<std::string> headers;
  int status;  // 401 rows also check the answer's header and envelope
};

class AuthTokens : public admintest::ServiceTest {
 protected:
  AuthTokens() : ServiceTest("auth") {}
  // The sections are joined in this order, so extra text that belongs outside [Auth] has to open
  // its own section, as the [Map] text does. With empty tokens no [Auth] section is written at
  // all.
  std::string Config(const std::string& tokens, const std::string& extra = "") const {
    return testsupport::ServiceConfig(port_, db_, false, "EnableSwag = true") +
           AdminSection(admin_) + tokens + extra;
  }
  // Counts the whole table, so the absolute numbers expected below hold as long as nothing else
  // writes to this database.
  int StoredLocations() const {
    return std::stoi(testsupport::QueryScalar(env_, db_, "SELECT COUNT(*) FROM location_record"));
  }
};

TEST_F(AuthTokens, OnlyRequestsWithATokenPass) {
  // Two tokens, so the table can show that each one is accepted. The map is switched on so that
  // its rows test the token rule on pages that exist.
  svc_ = std::make_unique<ServiceProcess>(
      Config(Tokens("'tok-alpha', 'tok-beta'"), "\n[Map]\nEnable = true\n"));
  ASSERT_TRUE(svc_->WaitForOutput("[服务启动完成]")) << svc_->Stdout();
  const std::string json = "Content-Type: application/json";
  // The prefix row would catch a comparison that stops at the shorter text, and the lower-case
  // "bearer" row shows that the scheme's case does not matter. Unknown paths and unknown map files
  // expect 401, not 404, so a caller without a token does not learn what exists. The scripts,
  // style sheet and image answer without a token, while the pages that use them need one.
  const std::vector<Row> rows = {
      {"no token", "GET", "/bot/type/list", {}, 401},
      {"wrong token", "GET", "/bot/type/list", {"Authorization: Bearer tok-wrong"}, 401},
      {"a token's prefix", "GET", "/bot/type/list", {"Authorization: Bearer tok-alph"}, 401},
      {"another scheme", "GET", "/bot/type/list", {"Authorization: Basic tok-alpha"}, 401},
      {"right token", "GET", "/bot/type/list", {"Authorization: Bearer tok-alpha"}, 200},
      {"second token", "GET", "/bot/type/list", {"Authorization: bearer tok-beta"}, 200},
      {"query parameter", "GET", "/bot/type/list?access_token=tok-beta", {}, 200},
      {"wrong query parameter", "GET", "/bot/type/list?access_token=tok-wrong", {}, 401},
      {"post without token", "POST", "/record/location/post", {json}, 401},
      {"post, wrong token",
       "POST",
       "/record/location/post",
       {json, "Authorization: Bearer x"},
       401},
      {"unknown path", "GET", "/no/such/path", {}, 401},
      {"preflight", "OPTIONS", "/record/location/post", {}, 204},
      {"UI page", "GET", "/swagger/index.html", {}, 401},
      {"UI page, query parameter", "GET", "/swagger/index.html?access_token=tok-alpha", {}, 200},
      {"API document", "GET", "/swagger/doc.json", {}, 401},
      {"API document, token", "GET", "/swagger/doc.json", {"Authorization: Bearer tok-beta"}, 200},
      {"UI library file", "GET", "/swagger/swagger-ui.css", {}, 200},
      {"UI bare prefix", "GET", "/swagger/", {}, 401},
      {"UI bare prefix, query parameter", "GET", "/swagger/?access_token=tok-alpha", {}, 301},
      {"map page", "GET", "/map/index.html", {}, 401},
      {"map page, query parameter", "GET", "/map/index.html?access_token=tok-beta", {}, 200},
      {"map bare prefix, query parameter", "GET", "/map/?access_token=tok-beta", {}, 301},
      {"map script", "GET", "/map/map.js", {}, 200},
      {"map library script", "GET", "/map/leaflet.js", {}, 200},
      {"map library image", "GET", "/map/images/marker-icon.png", {}, 200},
      {"no such map file", "GET", "/map/nothing.js", {}, 401},
      {"export", "GET", "/record/location/export?format=csv", {}, 401},
  };
  // Counted from the table, so a new 401 row also raises the number of warnings expected below.
  // The present rows give 14.
  int refused = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The string_view makes this compare text, not pointers. The POST rows carry a body that is
    // accepted further down, so their 401 comes from the token and not from the input.
    auto r = Fetch(port_, row.method, row.target, row.headers,
                   std::string_view(row.method) == "POST" ? kPost : "");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, row.status) << r->body;
    if (row.status == 401) {
      ++refused;
      EXPECT_EQ(r->Header("WWW-Authenticate"), "Bearer");
      EXPECT_EQ(r->body, kRefused);
      // Refusals need this header too, or a browser would keep the 401 from a script of another
      // origin.
      EXPECT_EQ(r->Header("Access-Control-Allow-Origin"), "*");
    }
  }
  // Has to run before the accepted post below, which adds the first row.
  EXPECT_EQ(StoredLocations(), 0);
  // The same body with a right token is stored, which shows that the zero above came from the
  // refusals.
  auto stored = Fetch(port_, "POST", "/record/location/post",
                      {json, "Authorization: Bearer tok-alpha"}, kPost);
  ASSERT_TRUE(stored);
  EXPECT_TRUE(stored->body.starts_with(R"({"code":200,)")) << stored->body;
  EXPECT_EQ(StoredLocations(), 1);

  // The redirects to the pages keep the query, and so the token.
  for (const char* prefix : {"/swagger/", "/map/"}) {
    // The extra x=1 shows that the whole query is carried over, not just the token.
    auto moved = Fetch(port_, "GET", std::string(prefix) + "?access_token=tok-alpha&x=1");
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->Header("Location"),
              std::string(prefix) + "index.html?access_token=tok-alpha&x=1");
  }

  auto doc = Fetch(port_, "GET", "/swagger/doc.json", {"Authorization: Bearer tok-alpha"});
  EXPECT_NE(doc->body.find(R"("securityDefinitions")"), std::string::npos);

  // The admin listener stays open.
  EXPECT_EQ(AdminGet(admin_, "/healthz").status, 200);
  // Fetched after the requests above, so a token that had become a label would show up in the
  // search below.
  admintest::Answer metrics = AdminGet(admin_, "/metrics");
  EXPECT_EQ(metrics.status, 200);

  // Log lines can arrive after the answers, so wait for the expected number first; the exact count
  // that follows then catches a surplus line.
  EXPECT_TRUE(svc_->WaitForOutput("\tWARN\t", refused)) << svc_->Stdout();
  std::string out = svc_->Stdout() + svc_->Stderr();
  EXPECT_EQ(CountOf(out, "\tWARN\t"), refused) << out;
  for (const char* token : {"tok-alpha", "tok-beta", "tok-wrong", "tok-alph"}) {
    EXPECT_EQ(out.find(token), std::string::npos) << token;
    EXPECT_EQ(metrics.body.find(token), std::string::npos) << token;
  }
}

TEST_F(AuthTokens, AReloadAppliesNewTokensToTheNextRequest) {
  svc_ = std::make_unique<ServiceProcess>(Config(Tokens("'tok-alpha'")));
  ASSERT_TRUE(svc_->WaitForOutput("[服务启动完成]")) << svc_->Stdout();
  // An empty token sends no Authorization header at all, which differs from sending an empty one.
  auto status = [&](const std::string& token) {
    std::vector<std::string> headers;
    if (!token.empty()) headers.push_back("Authorization: Bearer " + token);
    return Fetch(port_, "GET", "/bot/type/list", headers)->status;
  };
  // Both states are checked before the reload, so the swapped results afterwards can be put down
  // to the new configuration.
  EXPECT_EQ(status("tok-alpha"), 200);
  EXPECT_EQ(status("tok-gamma"), 401);

  svc_->WriteConfig(Config(Tokens("'tok-gamma'")));
  // Without this wait the next request could still meet the old tokens.
  ASSERT_TRUE(svc_->WaitForOutput("[√] [配置已重新加载]")) << svc_->Stdout();
  EXPECT_EQ(status("tok-alpha"), 401);
  EXPECT_EQ(status("tok-gamma"), 200);

  // An empty list opens the API again.
  svc_->WriteConfig(Config(Tokens("")));
  // The first reload's line is still in the output, so the wait asks for two; waiting for one
  // would return at once.
  ASSERT_TRUE(svc_->WaitForOutput("[√] [配置已重新加载]", 2)) << svc_->Stdout();
  EXPECT_EQ(status(""), 200);
}

TEST_F(AuthTokens, WithoutTokensTheApiIsOpenAsBefore) {
  // No [Auth] section here, unlike the empty list in the reload test.
  svc_ = std::make_unique<ServiceProcess>(Config(""));
  ASSERT_TRUE(svc_->WaitForOutput("[服务启动完成]")) << svc_->Stdout();
  auto r = Fetch(port_, "GET", "/bot/type/list");
  EXPECT_EQ(r->body, R"({"code":200,"data":[],"msg":"OK"})");
  auto doc = Fetch(port_, "GET", "/swagger/doc.json");
  EXPECT_EQ(doc->status, 200);
  EXPECT_EQ(doc->body.find("securityDefinitions"), std::string::npos);
  auto page = Fetch(port_, "GET", "/swagger/index.html");
  EXPECT_EQ(page->body.find("access_token"), std::string::npos);
}

}  // namespace
