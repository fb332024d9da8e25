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
  auto key = [&](std::string_view name) {
    text += first ? "\n  " : ",\n  ";
    first = false;
    json::AppendQuoted(&text, name);
    text += ": ";
  };
  for (const auto& field : R::Fields()) {
    std::visit(
        [&](auto ptr) {
          const auto& value = record.*ptr;
          using V = std::decay_t<decltype(value)>;
          if constexpr (std::is_same_v<V, std::string>) {
            if (field.omit_empty && value.empty()) return;
            key(field.json_key);
            json::AppendQuoted(&text, value);
          } else if constexpr (std::is_same_v<V, bool>) {
            if (field.omit_empty && !value) return;
            key(field.json_key);
            text += value ? "true" : "false";
          } else if constexpr (std::is_same_v<V, int64_t>) {
            if (field.omit_empty && value == 0) return;
            key(field.json_key);
            text += std::to_string(value);
          } else if constexpr (std::is_same_v<V, double>) {
            if (field.omit_empty && value == 0) return;
            if (!std::isfinite(value)) {
              ok = false;
              return;
            }
            key(field.json_key);
            json::AppendDouble(&text, value, /*exponent_two_digits=*/true);
          } else if constexpr (std::is_same_v<V, util::Time>) {
            key(field.json_key);
            text += value.MarshalJSON();
          } else {
            if (field.omit_empty && !value) return;
            key(field.json_key);
            text += value ? value->MarshalJSON() : "null";
          }
        },
        field.member);
  }
  text += first ? "}" : "\n}";
  if (!ok) return false;
  *out = std::move(text);
  return true;
}

}  // namespace logjson
