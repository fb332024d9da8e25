// Access tokens of the API: the token set (replaced as a whole on a reload, read by every
// request) and the step after CORS that lets through only requests that carry one of the
// tokens, as "Authorization: Bearer <token>" or in the query as access_token=<token> (the
// tracker routes also take it as the HTTP Basic password), or a device's own token on a
// route that stores reports.
// Tokens are compared in constant time and never written to a log, a metric or an answer.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "auth/devices.h"
#include "http/app.h"

namespace auth {

class TokenSet {
 public:
  // Replaces the tokens; an empty list opens the API.
  void Set(std::vector<std::string> tokens);
  bool Enabled() const;
  // Whether presented is one of the tokens. Every token is compared in full, and the time
  // taken does not depend on where presented differs.
  bool Accepts(std::string_view presented) const;

 private:
  mutable std::mutex mu_;
  std::shared_ptr<const std::vector<std::string>> tokens_;
};

// The token a request carries: the Authorization header's Bearer credentials, else (where
// basic is true) the HTTP Basic password, else the access_token query parameter; empty
// when it carries none.
std::string PresentedToken(const http::Ctx& ctx, bool basic = false);

// Which requests the token step treats apart; each predicate may be empty (never).
struct StepRules {
  // Passes without a token (the API UI's static library files).
  std::function<bool(const http::Ctx&)> open;
  // A route that stores reports, which a device's own token may use (the subject of the
  // request is then that device); every other route answers such a token 403.
  std::function<bool(const http::Ctx&)> store_route;
  // A route whose clients carry the token as the HTTP Basic password.
  std::function<bool(const http::Ctx&)> basic_route;
};

// Registers the token step on every path: with tokens or devices configured, a request
// needs a shared token (full access) or a device's token (store routes only).
void UseTokenStep(http::App& app, std::shared_ptr<const TokenSet> tokens,
                  std::shared_ptr<const DeviceSet> devices, StepRules rules);

}  // namespace auth
