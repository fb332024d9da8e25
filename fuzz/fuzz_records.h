// Member-wise comparison and a readable dump of the request records, built from their
// member tables, for the properties of the fuzz targets.
#pragma once

#include <string>
#include <type_traits>
#include <variant>

#include <fmt/format.h>

#include "model/fields.h"

namespace fuzz {

template <class R>
bool SameMembers(const R& a, const R& b) {
  for (const auto& field : R::Fields()) {
    bool same = std::visit([&](auto ptr) { return a.*ptr == b.*ptr; }, field.member);
    if (!same) return false;
  }
  return true;
}

template <class R>
std::string Dump(const R& record) {
  std::string out;
  for (const auto& field : R::Fields()) {
    std::visit(
        [&](auto ptr) {
          const auto& v = record.*ptr;
          using V = std::decay_t<decltype(v)>;
          out += fmt::format("{}=", field.name);
          if constexpr (std::is_same_v<V, util::Time>) {
            out += v.String();
          } else if constexpr (std::is_same_v<V, std::optional<util::Time>>) {
            out += v ? v->String() : "absent";
          } else {
            out += fmt::format("{}", v);
          }
          out += '\n';
        },
        field.member);
  }
  return out;
}

}  // namespace fuzz
