// The CORS step in front of every route: any origin is allowed; OPTIONS is answered here.
#include "api/routes.h"

namespace middleware {

void UseCorsMiddleWare(http::App& app) {
  app.Use([](http::Ctx& ctx) -> util::Error {
    if (ctx.Method() != "OPTIONS") {
      ctx.AppendVary("Origin");
      ctx.SetHeader("Access-Control-Allow-Origin", "*");
      return ctx.Next();
    }
    ctx.AppendVary("Origin");
    ctx.AppendVary("Access-Control-Request-Method");
    ctx.AppendVary("Access-Control-Request-Headers");
    ctx.SetHeader("Access-Control-Allow-Origin", "*");
    ctx.SetHeader("Access-Control-Allow-Methods", "GET,POST,HEAD,PUT,DELETE,PATCH");
    std::string_view requested = ctx.Header("Access-Control-Request-Headers");
    if (!requested.empty()) ctx.SetHeader("Access-Control-Allow-Headers", std::string(requested));
    ctx.Status(204);
    ctx.SetBody({});
    return {};
  });
}

}  // namespace middleware
