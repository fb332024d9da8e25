// The indented JSON form of a record for log lines: one member per line, two-space
// indentation, "key": value. Numbers keep a two-digit exponent (1e-07), unlike answers.
#pragma once

#include <cmath>
#include <string>
#include <type_traits>
#include <variant>

#include "http/json_writer.h"

namespace logjson {

// Returns false (and leaves out empty) when a member cannot be written (NaN, infinity).
template <class R>
bool WriteRecordIndented(const R& record, std::string* out) {
  std::string text = "{";
  bool first = true;
  bool ok = true;
  model::ForEachJsonMember(record, [&](std::string_view key, const auto& value) {
    using V = std::decay_t<decltype(value)>;
    if constexpr (std::is_same_v<V, double>) {
      if (!std::isfinite(value)) {
        ok = false;
        return;
      }
    }
    text += first ? "\n  " : ",\n  ";
    first = false;
    json::AppendQuoted(&text, key);
    text += ": ";
    if constexpr (std::is_same_v<V, std::string>) {
      json::AppendQuoted(&text, value);
    } else if constexpr (std::is_same_v<V, bool>) {
      text += value ? "true" : "false";
    } else if constexpr (std::is_same_v<V, int64_t>) {
      text += std::to_string(value);
    } else if constexpr (std::is_same_v<V, double>) {
      json::AppendDouble(&text, value, /*exponent_two_digits=*/true);
    } else if constexpr (std::is_same_v<V, util::Time>) {
      json::AppendTime(&text, value);
    } else if (value) {  // std::optional<util::Time>
      json::AppendTime(&text, *value);
    } else {
      text += "null";
    }
  });
  text += first ? "}" : "\n}";
  if (!ok) return false;
  *out = std::move(text);
  return true;
}

}  // namespace logjson
