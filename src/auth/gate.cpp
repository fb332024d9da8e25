#include "auth/gate.h"

#include <strings.h>

#include "api/decode.h"
#include "api/resp.h"
#include "logging/logger.h"

namespace auth {
namespace {

// Equal in time that depends only on the length of expected.
bool SameBytes(std::string_view expected, std::string_view presented) {
  volatile unsigned char diff = expected.size() == presented.size() ? 0 : 1;
  for (size_t i = 0; i < expected.size(); ++i) {
    unsigned char p = i < presented.size() ? static_cast<unsigned char>(presented[i]) : 0;
    diff = diff | (static_cast<unsigned char>(expected[i]) ^ p);
  }
  return diff == 0;
}

util::Error Unauthorized(http::Ctx& ctx, bool carried) {
  LOG_WARN(std::string("[auth] 未授权的请求 ") + std::string(ctx.Method()) + " " +
           std::string(ctx.Path()) + (carried ? " (令牌无效)" : " (缺少令牌)"));
  ctx.Status(401);
  ctx.SetHeader("WWW-Authenticate", "Bearer");
  auto envelope = std::make_shared<resp::Response>();
  envelope->Code = 401;
  envelope->Msg = "未授权";
  return resp::SendJson(ctx, errorx::CodeError(std::move(envelope)));
}

}  // namespace

void TokenSet::Set(std::vector<std::string> tokens) {
  auto fresh = std::make_shared<const std::vector<std::string>>(std::move(tokens));
  std::lock_guard lock(mu_);
  tokens_ = std::move(fresh);
}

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
  for (const std::string& token : *tokens) found = SameBytes(token, presented) || found;
  return found;
}

std::string PresentedToken(const http::Ctx& ctx) {
  std::string_view header = ctx.Header("Authorization");
  constexpr std::string_view kScheme = "Bearer ";
  if (header.size() > kScheme.size() &&
      strncasecmp(header.data(), kScheme.data(), kScheme.size()) == 0) {
    std::string_view token = header.substr(kScheme.size());
    while (!token.empty() && token.front() == ' ') token.remove_prefix(1);
    while (!token.empty() && token.back() == ' ') token.remove_suffix(1);
    return std::string(token);
  }
  if (ctx.RawQuery().empty()) return {};
  return route::Query(ctx.RawQuery(), "access_token");
}

void UseTokenStep(http::App& app, std::shared_ptr<const TokenSet> tokens,
                  std::function<bool(const http::Ctx&)> open) {
  app.Use([tokens = std::move(tokens), open = std::move(open)](http::Ctx& ctx) -> util::Error {
    // A reload may have emptied the list: the API is open again.
    if (!tokens->Enabled() || (open && open(ctx))) return ctx.Next();
    std::string presented = PresentedToken(ctx);
    if (!tokens->Accepts(presented)) return Unauthorized(ctx, !presented.empty());
    return ctx.Next();
  });
}

}  // namespace auth
