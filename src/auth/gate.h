// Access tokens of the API: the token set (replaced as a whole on a reload, read by every
// request) and the step after CORS that lets through only requests that carry one of the
// tokens, as "Authorization: Bearer <token>" or in the query as access_token=<token>.
// Tokens are compared in constant time and never written to a log, a metric or an answer.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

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

// The token a request carries: the Authorization header's Bearer credentials, else the
// access_token query parameter; empty when it carries none.
std::string PresentedToken(const http::Ctx& ctx);

// Registers the token step on every path. Requests for which open(ctx) is true pass
// without a token (the static library files of the API UI and of the map page).
void UseTokenStep(http::App& app, std::shared_ptr<const TokenSet> tokens,
                  std::function<bool(const http::Ctx&)> open);

}  // namespace auth
