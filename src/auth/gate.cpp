/*
 * Decides for each request whether it goes on, by the token it carries. The step takes the token
 * from the request, tries the shared tokens, then the device tokens, and either calls Next or
 * answers 401 or 403 in the JSON envelope. Token and device sets are shared with whoever replaces
 * them, so a reload takes effect on the next request without registering the step again.
 */
#include "auth/gate.h"

#include <strings.h>

#include "api/decode.h"
#include "api/resp.h"
#include "auth/basic.h"
#include "logging/logger.h"

namespace auth {
namespace {

// The envelope's Code repeats the HTTP status, so both always agree.
util::Error Refuse(http::Ctx& ctx, int status, std::string msg) {
  ctx.Status(status);
  auto envelope = std::make_shared<resp::Response>();
  envelope->Code = status;
  envelope->Msg = std::move(msg);
  return resp::SendJson(ctx, errorx::CodeError(std::move(envelope)));
}

// carried only selects the log text, invalid or missing token; the client gets the same answer in
// both cases. basic adds the Basic challenge on routes that accept it.
util::Error Unauthorized(http::Ctx& ctx, bool carried, bool basic) {
  LOG_WARN(std::string("[auth] 未授权的请求 ") + std::string(ctx.Method()) + " " +
           std::string(ctx.Path()) + (carried ? " (令牌无效)" : " (缺少令牌)"));
  ctx.SetHeader("WWW-Authenticate",
                basic ? "Bearer, Basic realm=\"orvane-middle-service\"" : "Bearer");
  return Refuse(ctx, 401, "未授权");
}

// A device's token on a route that reads or changes anything but that device's reports.
util::Error Forbidden(http::Ctx& ctx, const std::string& device) {
  LOG_WARN(std::string("[auth] 设备令牌不能访问 ") + std::string(ctx.Method()) + " " +
           std::string(ctx.Path()) + " (设备 " + device + ")");
  return Refuse(ctx, 403, "禁止访问");
}

}  // namespace

void TokenSet::Set(std::vector<std::string> tokens) {
  auto fresh = std::make_shared<const std::vector<std::string>>(std::move(tokens));
  std::lock_guard lock(mu_);
  tokens_ = std::move(fresh);
}

// Before the first Set the pointer is null, which counts as no tokens.
bool TokenSet::Enabled() const {
  std::lock_guard lock(mu_);
  return tokens_ && !tokens_->empty();
}

bool TokenSet::Accepts(std::string_view presented) const {
  std::shared_ptr<const std::vector<std::string>> tokens;
  {
    std::lock_guard lock(mu_);
    tokens = tokens_;
  }
  if (!tokens || presented.empty()) return false;
  bool found = false;
  // SameBytes stands left of ||, so it runs for every token even after a match; swapped, the loop
  // would skip comparisons and its time would show the match's position.
  for (const std::string& token : *tokens) found = SameBytes(token, presented) || found;
  return found;
}

std::string PresentedToken(const http::Ctx& ctx, bool basic) {
  std::string_view header = ctx.Header("Authorization");
  constexpr std::string_view kScheme = "Bearer ";
  // A Bearer header longer than the scheme settles the result: the query is not read, even if
  // trimming leaves the token empty.
  if (header.size() > kScheme.size() &&
      strncasecmp(header.data(), kScheme.data(), kScheme.size()) == 0) {
    std::string_view token = header.substr(kScheme.size());
    while (!token.empty() && token.front() == ' ') token.remove_prefix(1);
    while (!token.empty() && token.back() == ' ') token.remove_suffix(1);
    return std::string(token);
  }
  if (basic) {
    if (std::optional<BasicCredentials> credentials = ParseBasic(header)) {
      // An empty password does not count as a token, so the query parameter still gets its turn.
      if (!credentials->password.empty()) return std::move(credentials->password);
    }
  }
  if (ctx.RawQuery().empty()) return {};
  return route::Query(ctx.RawQuery(), "access_token");
}

void UseTokenStep(http::App& app, std::shared_ptr<const TokenSet> tokens,
                  std::shared_ptr<const DeviceSet> devices, StepRules rules) {
  auto holds = [](const std::function<bool(const http::Ctx&)>& rule, const http::Ctx& ctx) {
    return rule && rule(ctx);
  };
  app.Use([tokens = std::move(tokens), devices = std::move(devices), rules = std::move(rules),
           holds](http::Ctx& ctx) -> util::Error {
    // A reload may have emptied the lists: the API is open again.
    if ((!tokens->Enabled() && !devices->Enabled()) || holds(rules.open, ctx)) return ctx.Next();
    const bool basic = holds(rules.basic_route, ctx);
    std::string presented = PresentedToken(ctx, basic);
    // Shared tokens are tried first, so a value that is in both lists gets full access and sets no
    // subject.
    if (tokens->Accepts(presented)) return ctx.Next();
    if (std::optional<std::string> device = devices->DeviceOf(presented)) {
      if (!holds(rules.store_route, ctx)) return Forbidden(ctx, *device);
      // Set before Next, so the steps that follow can tell which device is posting.
      ctx.SetSubject(std::move(*device));
      return ctx.Next();
    }
    return Unauthorized(ctx, !presented.empty(), basic);
  });
}

}  // namespace auth
