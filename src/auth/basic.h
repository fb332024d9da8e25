// HTTP Basic credentials (RFC 7617) of a request: the user and the password from
// "Authorization: Basic base64(user:password)". The tracker apps that post with a user and
// a password (OwnTracks, GPSLogger) carry the access token as the password.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace auth {

struct BasicCredentials {
  std::string user;
  std::string password;
};

// nullopt when the header is not the Basic scheme or its credentials do not decode.
std::optional<BasicCredentials> ParseBasic(std::string_view authorization);

}  // namespace auth
