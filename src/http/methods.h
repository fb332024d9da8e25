// The nine request methods the router knows, in the order of the Allow header, and the
// lookup from a method name (spelled exactly in upper case) to its index.
#pragma once

#include <array>
#include <string_view>

namespace http {

inline constexpr std::array<std::string_view, 9> kMethods = {
    "GET", "HEAD", "POST", "PUT", "DELETE", "CONNECT", "OPTIONS", "TRACE", "PATCH"};

// The method's index in kMethods, or -1 when the name is not one of them.
inline int MethodIndex(std::string_view name) {
  for (size_t i = 0; i < kMethods.size(); ++i) {
    if (kMethods[i] == name) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace http
