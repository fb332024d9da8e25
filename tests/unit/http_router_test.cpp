/*
 * Sends requests straight into http::App::Dispatch, without sockets, and checks the status, body
 * and headers left in the context. MakeApp builds an app with the CORS step, the global error
 * handler and a few routes; Call makes the request, dispatches it and hands back the context with
 * the answer. The later tests build their own apps to watch the order of steps, the way of an
 * error from a handler to the error handler, and what happens when that handler fails too.
 */
#include <gtest/gtest.h>

#include "api/resp.h"
#include "api/routes.h"
#include "http/app.h"

namespace {

constexpr const char* kNotFound = "{\"code\":404,\"data\":null,\"msg\":\"页面不存在\"}";

// The method is set as text, not as a Beast verb, so that a test can send names that are no known
// method, such as "FOO" or "get".
http::Ctx MakeCtx(std::string_view method, std::string_view target,
                  std::vector<std::pair<std::string, std::string>> headers = {}) {
  http::Ctx::Request req;
  req.method_string(boost::beast::string_view(method.data(), method.size()));
  req.target(boost::beast::string_view(target.data(), target.size()));
  // Beast writes the version as major times ten plus minor, so 11 is HTTP/1.1.
  req.version(11);
  for (auto& [k, v] : headers) req.set(k, v);
  return http::Ctx(std::move(req));
}

// A server set up as the service does (CORS step first, the global error handler), with
// routes that answer their own name.
std::unique_ptr<http::App> MakeApp(bool case_sensitive, bool strict) {
  http::Settings s;
  s.case_sensitive = case_sensitive;
  s.strict_routing = strict;
  s.error_handler = route::GlobalErrorHandler;
  auto app = std::make_unique<http::App>(s);
  // Registered before the routes. Tests below rely on this step having run even when no route
  // takes the request, as for a 405 or an OPTIONS to an unknown path.
  middleware::UseCorsMiddleWare(*app);
  auto answer = [](std::string text) {
    // The handler holds its own copy of the text, because it is called long after answer has
    // returned.
    return [text](http::Ctx& c) {
      c.SetBody(text);
      return util::Error();
    };
  };
  http::Router type = app->Group("/bot").Group("/type");
  type.Get("/list", answer("list"));
  type.Post("/add", answer("add"));
  type.Delete("/del", answer("del"));
  app->Get("/swagger/*", [](http::Ctx& c) {
    c.SetBody("param=" + std::string(c.Param()));
    return util::Error();
  });
  return app;
}

struct Answer {
  int status;
  std::string body;
  http::Ctx ctx;
};

Answer Call(http::App& app, std::string_view method, std::string_view target,
            std::vector<std::pair<std::string, std::string>> headers = {}) {
  http::Ctx ctx = MakeCtx(method, target, std::move(headers));
  app.Dispatch(ctx);
  // Braces evaluate their items from left to right, so status and body are copied out before the
  // context is moved away. Putting the move first would read them from a moved-from object.
  return Answer{ctx.StatusCode(), ctx.ResponseBody(), std::move(ctx)};
}

// Without strict routing, one or more slashes at the end are ignored; with it they make another
// path. Letter case counts only when case_sensitive is set. The query is no part of the match, so
// "/bot/type/list?x=1" finds the list route.
TEST(Router, CaseAndTrailingSlashRules) {
  struct Case {
    bool case_sensitive, strict;
    const char* target;
    int status;
  };
  const Case cases[] = {
      {false, false, "/bot/type/list", 200},
      {false, false, "/BOT/Type/List", 200},
      {true, false, "/BOT/Type/List", 404},
      {true, false, "/bot/type/list?x=1", 200},
      {false, false, "/bot/type/list/", 200},
      {false, false, "/bot/type/list//", 200},
      {false, true, "/bot/type/list/", 404},
      {false, true, "/bot/type/list//", 404},
      {true, true, "/bot/type/list", 200},
      {false, false, "/bot/type/%6Cist", 404},  // no percent-decoding
      {false, false, "/", 404},
      {false, false, "/bot", 404},  // a group is no route
  };
  for (const Case& c : cases) {
    // Both rules are settings given to the constructor, so each case builds its own app.
    auto app = MakeApp(c.case_sensitive, c.strict);
    Answer a = Call(*app, "GET", c.target);
    EXPECT_EQ(a.status, c.status) << c.target << " cs=" << c.case_sensitive
                                  << " strict=" << c.strict;
    if (c.status == 404) {
      EXPECT_EQ(a.body, kNotFound) << c.target;
    }
  }
}

// A path that has a route for another method gives 405, not 404. The status carries the 405 while
// the JSON code is 500, unlike the not-found body, whose code is 404. A GET route also takes HEAD,
// hence the pair in Allow.
TEST(Router, MethodNotAllowedListsOtherMethodsInOrder) {
  auto app = MakeApp(false, false);
  Answer a = Call(*app, "GET", "/bot/type/add");
  EXPECT_EQ(a.status, 405);
  EXPECT_EQ(a.ctx.ResponseHeader("Allow"), "POST");
  EXPECT_EQ(a.body, R"({"code":500,"data":null,"msg":"Method Not Allowed"})");

  Answer b = Call(*app, "POST", "/bot/type/list");
  EXPECT_EQ(b.status, 405);
  EXPECT_EQ(b.ctx.ResponseHeader("Allow"), "GET, HEAD");
  // The CORS step ran before the error: its headers stay.
  EXPECT_EQ(b.ctx.ResponseHeader("Access-Control-Allow-Origin"), "*");

  Answer c = Call(*app, "PUT", "/swagger/x");
  EXPECT_EQ(c.ctx.ResponseHeader("Allow"), "GET, HEAD");
}

TEST(Router, UnknownMethodAnswersPlain400WithoutCors) {
  auto app = MakeApp(false, false);
  // Method names are compared with case, so "get" is as unknown as "FOO". The empty header list
  // shows that the refusal comes before the CORS step, and the plain body that the JSON error
  // handler had no part in it.
  for (const char* m : {"get", "FOO", "Get", "PROPFIND"}) {
    Answer a = Call(*app, m, "/bot/type/list");
    EXPECT_EQ(a.status, 400) << m;
    EXPECT_EQ(a.body, "Invalid http method") << m;
    EXPECT_TRUE(a.ctx.ResponseHeaders().empty()) << m;
  }
}

TEST(Router, HeadRunsGetHandlerAndWildcardKeepsCase) {
  auto app = MakeApp(false, false);
  // The body stays in the context after a HEAD; leaving it off the wire is up to the head option
  // of SerializeResponse.
  EXPECT_EQ(Call(*app, "HEAD", "/bot/type/list").body, "list");
  EXPECT_EQ(Call(*app, "GET", "/swagger/Index.HTML").body, "param=Index.HTML");
  // The fixed part of the path matches without case, yet the wildcard text is given as it was
  // sent.
  EXPECT_EQ(Call(*app, "GET", "/SWAGGER/a/B").body, "param=a/B");
  // The wildcard may be empty, with or without the slash before it, but it starts at a segment
  // border: "/swaggerx" is a different path.
  EXPECT_EQ(Call(*app, "GET", "/swagger").body, "param=");
  EXPECT_EQ(Call(*app, "GET", "/swagger/").body, "param=");
  EXPECT_EQ(Call(*app, "GET", "/swaggerx").status, 404);
}

TEST(Router, CorsStep) {
  auto app = MakeApp(false, false);
  // OPTIONS is answered by the CORS step itself, with no route needed. The headers the client asks
  // for are returned as they came.
  Answer pre =
      Call(*app, "OPTIONS", "/no/such/path", {{"Access-Control-Request-Headers", "X-A, X-B"}});
  EXPECT_EQ(pre.status, 204);
  EXPECT_EQ(pre.body, "");
  EXPECT_EQ(pre.ctx.ResponseHeader("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(pre.ctx.ResponseHeader("Access-Control-Allow-Methods"),
            "GET,POST,HEAD,PUT,DELETE,PATCH");
  EXPECT_EQ(pre.ctx.ResponseHeader("Access-Control-Allow-Headers"), "X-A, X-B");
  EXPECT_EQ(pre.ctx.ResponseHeader("Vary"),
            "Origin, Access-Control-Request-Method, Access-Control-Request-Headers");

  Answer bare = Call(*app, "OPTIONS", "/bot/type/list");
  EXPECT_EQ(bare.status, 204);
  EXPECT_EQ(bare.ctx.ResponseHeader("Access-Control-Allow-Headers"), "");

  for (const char* target : {"/bot/type/list", "/nothing"}) {
    // The Origin value is not echoed: the answer is "*" and no credentials are allowed, on a found
    // path and on a 404 alike. Vary names Origin alone here, while the OPTIONS answer lists three
    // fields.
    Answer a = Call(*app, "GET", target, {{"Origin", "http://evil.example"}});
    EXPECT_EQ(a.ctx.ResponseHeader("Access-Control-Allow-Origin"), "*") << target;
    EXPECT_EQ(a.ctx.ResponseHeader("Vary"), "Origin") << target;
    EXPECT_EQ(a.ctx.ResponseHeader("Access-Control-Allow-Credentials"), "") << target;
  }
}

TEST(Router, StepsPassOnInOrderAndVaryIsNotRepeated) {
  http::Settings s;
  s.error_handler = route::GlobalErrorHandler;
  http::App app(s);
  std::string trace;
  app.Use([&](http::Ctx& c) {
    trace += "1";
    c.AppendVary("Origin");
    return c.Next();
  });
  // The router returned by Group is a temporary, but the step stays with the app. Both steps add
  // the same Vary value, which must end up in the header once.
  app.Group("/api").Use([&](http::Ctx& c) {
    trace += "2";
    c.AppendVary("Origin");
    return c.Next();
  });
  app.Get("/api/x", [&](http::Ctx& c) {
    trace += "h";
    c.SetBody("x");
    return util::Error();
  });
  http::Ctx ctx = MakeCtx("GET", "/api/x");
  app.Dispatch(ctx);
  EXPECT_EQ(trace, "12h");
  EXPECT_EQ(ctx.ResponseHeader("Vary"), "Origin");
  trace.clear();
  http::Ctx other = MakeCtx("GET", "/apix");
  app.Dispatch(other);
  EXPECT_EQ(trace, "1");  // "/api" steps only cover paths under /api
  EXPECT_EQ(other.StatusCode(), 404);
}

TEST(Router, HandlerErrorsReachTheErrorHandler) {
  http::Settings s;
  s.error_handler = route::GlobalErrorHandler;
  http::App app(s);
  app.Get("/plain", [](http::Ctx&) { return util::Error::Make("boom <x>"); });
  app.Get("/status", [](http::Ctx&) { return util::Error::Status(422, "Unprocessable Entity"); });
  app.Get("/offload", [](http::Ctx& c) {
    c.Offload([](http::Ctx& cc) {
      // Leaves a body behind before failing, so that the test shows the error handler's JSON
      // replacing it.
      cc.SetBody("late");
      return util::Error::Make("after offload");
    });
    return util::Error();
  });
  Answer plain = Call(app, "GET", "/plain");
  EXPECT_EQ(plain.status, 500);
  EXPECT_EQ(plain.body, R"({"code":500,"data":null,"msg":"boom \u003cx\u003e"})");
  EXPECT_EQ(plain.ctx.ResponseHeader("Content-Type"), "application/json");
  Answer status = Call(app, "GET", "/status");
  EXPECT_EQ(status.status, 422);
  EXPECT_EQ(status.body, R"({"code":500,"data":null,"msg":"Unprocessable Entity"})");
  // Without a worker pool the offloaded part runs inline and its error is the result.
  Answer off = Call(app, "GET", "/offload");
  EXPECT_EQ(off.status, 500);
  EXPECT_EQ(off.body, R"({"code":500,"data":null,"msg":"after offload"})");
}

TEST(Router, FailingErrorHandlerFallsBackToPlain500) {
  // The app has no routes, so the not-found error is what reaches the handler. When the handler
  // itself returns an error, the status is 500 and no longer 404.
  http::Settings s;
  s.error_handler = [](http::Ctx&, const util::Error&) {
    return util::Error::Make("handler broke");
  };
  http::App app(s);
  Answer a = Call(app, "GET", "/x");
  EXPECT_EQ(a.status, 500);
  EXPECT_EQ(a.body, "Internal Server Error");

  // A body set before the handler failed is kept; the plain text is used when there is none. The
  // changed settings take effect through the second app built from them.
  s.error_handler = [](http::Ctx& c, const util::Error&) {
    c.SetBody("partial");
    return util::Error::Make("handler broke");
  };
  http::App keeps(s);
  Answer b = Call(keeps, "GET", "/x");
  EXPECT_EQ(b.status, 500);
  EXPECT_EQ(b.body, "partial");
}

}  // namespace
