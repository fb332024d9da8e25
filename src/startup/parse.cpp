// Parsing of the configuration text into the settings tree, keys lower-cased.
#include <cctype>
#include <string>

#include <fmt/format.h>

#include "startup/reader.h"

namespace config {
namespace {

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

void LowerKeys(toml::table& table);

void LowerKeys(toml::array& array) {
  for (toml::node& n : array) {
    if (auto* t = n.as_table()) {
      LowerKeys(*t);
    } else if (auto* a = n.as_array()) {
      LowerKeys(*a);
    }
  }
}

void LowerKeys(toml::table& table) {
  toml::table out;
  for (auto&& [key, value] : table) {
    if (auto* t = value.as_table()) {
      LowerKeys(*t);
    } else if (auto* a = value.as_array()) {
      LowerKeys(*a);
    }
    // Of two keys differing only in letter case, the later one survives.
    // Named copy: clang 14 cannot capture a structured binding in a lambda.
    std::string lower = Lower(key.str());
    value.visit([&](auto&& node) { out.insert_or_assign(lower, std::move(node)); });
  }
  table = std::move(out);
}

}  // namespace

util::Error ParseText(std::string_view text, toml::table* tree) {
  toml::table parsed;
  try {
    parsed = toml::parse(text);
  } catch (const toml::parse_error& e) {
    const auto& begin = e.source().begin;
    return util::Error::Make(fmt::format("While parsing config: {} (line {}, column {})",
                                         e.description(), begin.line, begin.column));
  }
  LowerKeys(parsed);
  *tree = std::move(parsed);
  return {};
}

bool ParseTextAsWritten(std::string_view text, toml::table* tree) {
  try {
    *tree = toml::parse(text);
  } catch (const toml::parse_error&) {
    return false;
  }
  return true;
}

}  // namespace config
