/*
 * Takes the user and password out of a Basic Authorization header by matching the scheme in either
 * letter case, trimming spaces and decoding the rest.
 */
#include "auth/basic.h"

#include <strings.h>

#include <absl/strings/escaping.h>

namespace auth {

std::optional<BasicCredentials> ParseBasic(std::string_view header) {
  constexpr std::string_view kScheme = "Basic ";
  // The length test comes first, so the comparison stays inside the header.
  if (header.size() <= kScheme.size() ||
      strncasecmp(header.data(), kScheme.data(), kScheme.size()) != 0) {
    return std::nullopt;
  }
  std::string_view encoded = header.substr(kScheme.size());
  while (!encoded.empty() && encoded.front() == ' ') encoded.remove_prefix(1);
  while (!encoded.empty() && encoded.back() == ' ') encoded.remove_suffix(1);
  std::string decoded;
  if (!absl::Base64Unescape(absl::string_view(encoded.data(), encoded.size()), &decoded)) {
    return std::nullopt;
  }
  // The first colon splits: "u:a:b" gives user "u" and password "a:b".
  size_t colon = decoded.find(':');
  if (colon == std::string::npos) return std::nullopt;
  return BasicCredentials{decoded.substr(0, colon), decoded.substr(colon + 1)};
}

}  // namespace auth
