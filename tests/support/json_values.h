// Reading answers in tests without a JSON library: the text values of one member key.
#pragma once

#include <string>
#include <vector>

namespace testsupport {

// The values of every `key` member with a text value in body, in order.
inline std::vector<std::string> TextValues(const std::string& body, const std::string& key) {
  std::vector<std::string> out;
  const std::string needle = "\"" + key + "\":\"";
  for (size_t at = body.find(needle); at != std::string::npos; at = body.find(needle, at + 1)) {
    size_t start = at + needle.size();
    out.push_back(body.substr(start, body.find('"', start) - start));
  }
  return out;
}

}  // namespace testsupport
