// Configuration text through the TOML parse and the decoding into a fresh Conf. Besides not
// crashing: a parsed tree has every key lower-cased at every depth (tables inside arrays
// included), failures carry their fixed prefixes, and decoding is repeatable.
#include <string>
#include <string_view>

#include <toml++/toml.h>

#include "fuzz_check.h"
#include "startup/conf.h"
#include "startup/reader.h"

namespace {

// toml++ 3.3.0 (Debian) reaches __builtin_unreachable() when it asks whether one of these
// code points is white space (upstream issue marzer/tomlplusplus#295): those outside U+00A0,
// U+3000 and U+FEFF in the three 1018-wide blocks from U+00A0 that its generated table
// does not cover. The gcc-built library answers "no" in practice (as the upstream fix
// does); under UBSan it is a report, so such inputs are left out.
bool HitsTomlUnreachable(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    unsigned char b = static_cast<unsigned char>(text[i]);
    size_t len = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    if (len == 1 || i + len > text.size()) {
      i += 1;
      continue;
    }
    char32_t c = b & (0xFF >> (len + 1));
    for (size_t k = 1; k < len; ++k)
      c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    i += len;
    if (c <= 0xA0 || c >= 0xFEFF || c == 0x3000) continue;
    unsigned block = (c - 0xA0) / 0x3FA;
    if (block == 0 || block == 11 || block == 63) return true;
  }
  return false;
}

bool HasUpper(std::string_view s) {
  for (char c : s) {
    if (c >= 'A' && c <= 'Z') return true;
  }
  return false;
}

bool KeysLowered(const toml::node& node) {
  if (const auto* t = node.as_table()) {
    for (auto&& [key, value] : *t) {
      if (HasUpper(key.str()) || !KeysLowered(value)) return false;
    }
  } else if (const auto* a = node.as_array()) {
    for (const toml::node& n : *a) {
      if (!KeysLowered(n)) return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = fuzz::AsText(data, size);
  if (HitsTomlUnreachable(text)) return -1;
  toml::table tree;
  if (util::Error err = config::ParseText(text, &tree)) {
    FUZZ_CHECK(err.Text().starts_with("While parsing config: "), err.Text());
    return 0;
  }
  FUZZ_CHECK(KeysLowered(tree), std::string(text));

  config::Conf first;
  util::Error err = config::DecodeTree(tree, &first);
  if (err) {
    FUZZ_CHECK(err.Text().find(" error(s) decoding:") != std::string::npos, err.Text());
  }
  config::Conf second;
  util::Error again = config::DecodeTree(tree, &second);
  FUZZ_CHECK(err.Text() == again.Text(), err.Text() + " | " + again.Text());
  return 0;
}
