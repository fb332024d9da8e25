// The token rules below the HTTP layer: which presented texts a token set accepts, and
// where a request's token is read from.
#include <gtest/gtest.h>

#include "auth/gate.h"
#include "http/context.h"

namespace {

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
  set.Set({});
  EXPECT_FALSE(set.Enabled());
}

http::Ctx MakeCtx(std::string_view target, std::string_view authorization) {
  http::Ctx::Request req;
  req.method_string("GET");
  req.target(boost::beast::string_view(target.data(), target.size()));
  if (!authorization.empty()) {
    req.set("Authorization", boost::beast::string_view(authorization.data(), authorization.size()));
  }
  return http::Ctx(std::move(req));
}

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

}  // namespace
