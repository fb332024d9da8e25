// The token rules below the HTTP layer: which presented texts a token set and a device set
// accept, and where a request's token is read from (the Basic password where allowed).
#include <gtest/gtest.h>

#include "auth/basic.h"
#include "auth/devices.h"
#include "auth/gate.h"
#include "http/context.h"

namespace {

// Builds token sets, device sets and requests in memory and compares their answers with tables of
// cases, so no server or socket takes part. The two set tests look at a set before and after Set
// fills it, because an empty set must report itself as not enabled and match nothing. The
// PresentedToken tests share MakeCtx; the first leaves the Basic flag out, the second passes it
// case by case.
TEST(TokenSet, AcceptsExactlyOneOfItsTokens) {
  auth::TokenSet set;
  EXPECT_FALSE(set.Enabled());
  EXPECT_FALSE(set.Accepts("anything"));
  set.Set({"alpha-1", "beta-22"});
  EXPECT_TRUE(set.Enabled());
  struct Case {
    const char* presented;
    bool accepted;
  } cases[] = {
      {"alpha-1", true},   {"beta-22", true},   {"alpha-", false},
      {"alpha-11", false}, {"Alpha-1", false},  {"", false},
      {"beta-2", false},   {"beta-22 ", false}, {"alpha-1beta-22", false},
  };
  for (const Case& c : cases) EXPECT_EQ(set.Accepts(c.presented), c.accepted) << c.presented;
  // Set replaces the earlier tokens instead of adding to them, so an empty list turns the set off
  // again.
  set.Set({});
  EXPECT_FALSE(set.Enabled());
}

http::Ctx MakeCtx(std::string_view target, std::string_view authorization) {
  http::Ctx::Request req;
  req.method_string("GET");
  req.target(boost::beast::string_view(target.data(), target.size()));
  // An empty text leaves the header out altogether, so those cases test a request without
  // Authorization, not one with an empty value.
  if (!authorization.empty()) {
    req.set("Authorization", boost::beast::string_view(authorization.data(), authorization.size()));
  }
  return http::Ctx(std::move(req));
}

// A header token beats the query, and the first of repeated access_token parameters wins. The
// query value is percent-decoded, so q%2Bw yields q+w.
TEST(PresentedToken, ReadsTheBearerHeaderElseTheQuery) {
  struct Case {
    const char* target;
    const char* authorization;
    const char* token;
  } cases[] = {
      {"/x", "Bearer abc", "abc"},
      {"/x", "bearer abc", "abc"},
      {"/x", "Bearer   abc  ", "abc"},
      {"/x", "Basic abc", ""},
      {"/x", "Bearer", ""},
      {"/x", "", ""},
      {"/x?access_token=q%2Bw", "", "q+w"},
      {"/x?a=1&access_token=qw&access_token=zz", "", "qw"},
      {"/x?access_token=qw", "Bearer hd", "hd"},
      {"/x?token=qw", "", ""},
  };
  for (const Case& c : cases) {
    http::Ctx ctx = MakeCtx(c.target, c.authorization);
    EXPECT_EQ(auth::PresentedToken(ctx), c.token) << c.target << " / " << c.authorization;
  }
}

// An empty Basic password counts as no token, so "jane:" falls back to the query's q. With the
// flag false the Basic header is passed over and the query is still read.
TEST(PresentedToken, TakesTheBasicPasswordOnlyWhereAllowed) {
  struct Case {
    const char* target;
    const char* authorization;
    bool basic;
    const char* token;
  } cases[] = {
      // base64("jane:tok-1"), base64(":tok-2"), base64("jane:"), base64("jane")
      {"/x", "Basic amFuZTp0b2stMQ==", true, "tok-1"},
      {"/x", "basic   amFuZTp0b2stMQ==  ", true, "tok-1"},
      {"/x", "Basic OnRvay0y", true, "tok-2"},
      {"/x", "Basic amFuZTp0b2stMQ==", false, ""},
      {"/x?access_token=q", "Basic amFuZTp0b2stMQ==", false, "q"},
      {"/x?access_token=q", "Basic amFuZTo=", true, "q"},
      {"/x", "Basic amFuZQ==", true, ""},
      {"/x", "Basic %%%", true, ""},
      {"/x", "Bearer b", true, "b"},
  };
  for (const Case& c : cases) {
    http::Ctx ctx = MakeCtx(c.target, c.authorization);
    EXPECT_EQ(auth::PresentedToken(ctx, c.basic), c.token) << c.target << " / " << c.authorization;
  }
  // The decoded text is split at its first colon only, so later colons stay in the password.
  std::optional<auth::BasicCredentials> basic =
      auth::ParseBasic("Basic amFuZTp0b2s6d2l0aDpjb2xvbnM=");
  ASSERT_TRUE(basic.has_value());
  EXPECT_EQ(basic->user, "jane");
  EXPECT_EQ(basic->password, "tok:with:colons");
}

TEST(DeviceSet, NamesTheDeviceWhoseTokenIsPresented) {
  auth::DeviceSet set;
  EXPECT_FALSE(set.Enabled());
  EXPECT_FALSE(set.DeviceOf("t-jane").has_value());
  set.Set({{"jane/phone", "t-jane"}, {"bob/phone", "t-bob"}});
  EXPECT_TRUE(set.Enabled());
  EXPECT_EQ(set.DeviceOf("t-jane").value_or(""), "jane/phone");
  EXPECT_EQ(set.DeviceOf("t-bob").value_or(""), "bob/phone");
  // One character short, one too many, another case and the device's own name must all miss: only
  // the whole, exact token matches.
  for (const char* wrong : {"", "t-jan", "t-janee", "T-JANE", "jane/phone"}) {
    EXPECT_FALSE(set.DeviceOf(wrong).has_value()) << wrong;
  }
}

}  // namespace
