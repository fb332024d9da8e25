/*
 * Checks how a reply becomes the JSON envelope and how errors are turned into one. The first tests
 * render Response values with AppendEnvelope, then send them through SendJson and SendData on an
 * http::Ctx and look at its body, type and status. The later ones pass errors through ParseError
 * and CodeError and read the code, data and message back.
 */
#include "api/resp.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(Envelope, WrittenAsCodeDataMsgInOrder) {
  struct Case {
    resp::Response r;
    const char* want;
  };
  const Case cases[] = {
      {{404, std::nullopt, "页面不存在"}, "{\"code\":404,\"data\":null,\"msg\":\"页面不存在\"}"},
      {resp::Ok("[]"), R"({"code":200,"data":[],"msg":"OK"})"},
      {resp::Ok("null"), R"({"code":200,"data":null,"msg":"OK"})"},
      {{500, std::nullopt, "bad <b>\tx\xff"},
       R"({"code":500,"data":null,"msg":"bad \u003cb\u003e\tx\ufffd"})"},
  };
  for (const auto& c : cases) {
    std::string out;
    resp::AppendEnvelope(&out, c.r);
    EXPECT_EQ(out, c.want);
  }
  // The page-not-found text goes out as raw UTF-8: 15 bytes, no \u escapes.
  std::string out;
  resp::AppendEnvelope(&out, {404, std::nullopt, "页面不存在"});
  EXPECT_NE(out.find("\"msg\":\"\xe9\xa1\xb5\xe9\x9d\xa2\xe4\xb8\x8d\xe5\xad\x98\xe5\x9c\xa8\""),
            std::string::npos);
}

TEST(Envelope, SendJsonSetsBodyAndTypeButNotStatus) {
  http::Ctx ctx;
  // Differs from the envelope's 200, so a SendJson that copied the code into the HTTP status would
  // show.
  ctx.Status(418);
  ctx.SetHeader("Content-Type", "text/html");
  ASSERT_FALSE(resp::SendJson(ctx, resp::Ok("true")));
  EXPECT_EQ(ctx.StatusCode(), 418);
  EXPECT_EQ(ctx.ResponseHeader("Content-Type"), "application/json");
  EXPECT_EQ(ctx.ResponseBody(), R"({"code":200,"data":true,"msg":"OK"})");
}

TEST(Envelope, SendDataFailureLeavesAnswerUnchanged) {
  http::Ctx ctx;
  ctx.SetBody("before");
  // The callback drops both results of Double and returns success, so the NaN error has to reach
  // SendData through the writer. By then 1.5 has been accepted, yet no part of the array may
  // replace "before".
  util::Error err = resp::SendData(ctx, [](json::Writer& w) {
    w.BeginArray();
    (void)w.Double(1.5);
    (void)w.Double(std::nan(""));
    w.EndArray();
    return util::Error();
  });
  EXPECT_EQ(err.Text(), "json: unsupported value: NaN");
  EXPECT_EQ(ctx.ResponseBody(), "before");
  EXPECT_EQ(ctx.ResponseHeader("Content-Type"), "");

  ASSERT_FALSE(resp::SendData(ctx, [](json::Writer& w) { return w.Double(2.5e-10); }));
  EXPECT_EQ(ctx.ResponseBody(), R"({"code":200,"data":2.5e-10,"msg":"OK"})");
  EXPECT_EQ(ctx.ResponseHeader("Content-Type"), "application/json");
}

TEST(ParseError, NoErrorGivesNoneAnyErrorGivesCode500) {
  EXPECT_FALSE(errorx::ParseError(util::Error()).has_value());

  auto plain = errorx::ParseError(util::Error::Make("类型 QQ 已存在"));
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(plain->Get().Code, 500);
  EXPECT_FALSE(plain->Get().Data.has_value());
  EXPECT_EQ(plain->Error(), "类型 QQ 已存在");

  // A status error loses its status: the envelope's code is always 500.
  auto status = errorx::ParseError(util::Error::Status(404, "Cannot GET /x"));
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->Get().Code, 500);
  EXPECT_EQ(status->Error(), "Cannot GET /x");

  // Code and data differ from what ParseError gives, so the checks show that only the message is
  // carried over.
  errorx::CodeError not_found(
      std::make_shared<resp::Response>(resp::Response{404, "1", "页面不存在"}));
  errorx::CodeError again = errorx::ParseError(not_found);
  EXPECT_EQ(again.Get().Code, 500);
  EXPECT_EQ(again.Error(), "页面不存在");
  EXPECT_FALSE(again.Get().Data.has_value());
}

TEST(CodeError, RespCopiesTheEnvelope) {
  auto shared = std::make_shared<resp::Response>(resp::Response{500, "[1]", "x"});
  errorx::CodeError err(shared);
  errorx::CodeErrorResponse copy = err.Resp();
  // Edits the object err was built from; the copy taken before must still say "x".
  shared->Msg = "changed";
  EXPECT_EQ(copy.Response->Code, 500);
  EXPECT_EQ(copy.Response->Data, "[1]");
  EXPECT_EQ(copy.Response->Msg, "x");
  std::string a, b;
  resp::AppendEnvelope(&a, *copy.Response);
  resp::AppendEnvelope(&b, resp::Response{500, "[1]", "x"});
  EXPECT_EQ(a, b);
}

}  // namespace
