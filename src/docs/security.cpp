/*
 * Splices a fixed JSON fragment into the document text by position, without parsing it, and leaves
 * text without a closing brace unchanged.
 */
#include "docs/security.h"

#include <string_view>

namespace docs {
namespace {

// Starts with a comma because it follows an existing last member.
constexpr std::string_view kSecurity = R"(,
    "securityDefinitions": {
        "Bearer": {
            "description": "访问令牌, 填写 Bearer <令牌>",
            "type": "apiKey",
            "name": "Authorization",
            "in": "header"
        }
    },
    "security": [
        {
            "Bearer": []
        }
    ])";

}  // namespace

void AddBearerSecurity(std::string* doc) {
  size_t close = doc->rfind('}');
  if (close == std::string::npos) return;
  // Skips the whitespace before the brace, so the comma directly follows the last member.
  size_t end = doc->find_last_not_of(" \t\r\n", close == 0 ? 0 : close - 1);
  if (end == std::string::npos) return;
  doc->insert(end + 1, kSecurity);
}

}  // namespace docs
