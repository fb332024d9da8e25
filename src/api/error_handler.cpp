// The global error handler: turns every error that escapes a handler or the router into
// the envelope answer, with the error's HTTP status (page-not-found has its own envelope).
#include "api/resp.h"
#include "api/routes.h"
#include "logging/logger.h"

namespace route {

util::Error GlobalErrorHandler(http::Ctx& ctx, const util::Error& err) {
  int code = 500;
  if (err.IsStatusError()) {
    LOG_DEBUGF("err {}", err.Text());
    code = err.StatusCode();
    if (code == 404) {
      // Always the same envelope: written once.
      static const std::string kNotFound = [] {
        std::string body;
        resp::AppendEnvelope(&body, resp::Response{404, std::nullopt, "页面不存在"});
        return body;
      }();
      ctx.Status(404);
      ctx.ResponseBody().assign(kNotFound);
      ctx.SetHeader("Content-Type", "application/json");
      ctx.SetEnvelopeCode(404);
      return {};
    }
  }
  ctx.Status(code);
  util::Error written = resp::SendJson(ctx, resp::Response{500, std::nullopt, err.Text()});
  if (written) {
    LOG_ERRORF("&util::Error{{text:\"{}\", status:{}}}", written.Text(), written.StatusCode());
    ctx.Status(500);
    ctx.SetHeader("Content-Type", "text/plain; charset=utf-8");
    ctx.SetBody("Internal Server Error");
    ctx.SetEnvelopeCode(0);
  } else {
    LOG_ERROR("<nil>");
  }
  return {};
}

}  // namespace route
