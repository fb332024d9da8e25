// Member descriptors of the records: the member's declared name, its JSON key, whether it
// is left out of JSON when empty, and a pointer to the member. The JSON writer and reader,
// the form and XML decoders and the storage layer all walk these tables.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "util/time.h"

namespace model {

template <class R>
using MemberPtr = std::variant<std::string R::*, bool R::*, int64_t R::*, double R::*,
                               util::Time R::*, std::optional<util::Time> R::*>;

template <class R>
struct Field {
  std::string_view name;      // the member's name as declared, such as StreetNumber
  std::string_view json_key;  // its JSON key, such as streetNumber
  bool omit_empty;            // left out of JSON when it holds its type's empty value
  MemberPtr<R> member;
  // A text that names something (a device): stored as NULL when empty, and compared byte
  // for byte by the server, not by a collation that folds case.
  bool identifier = false;
};

// Whether a member holds its type's empty value, for omit-when-empty (a Time member is
// never left out).
template <class V>
bool IsEmptyValue(const V& value) {
  if constexpr (std::is_same_v<V, std::string>) {
    return value.empty();
  } else if constexpr (std::is_same_v<V, util::Time>) {
    return false;
  } else if constexpr (std::is_same_v<V, std::optional<util::Time>>) {
    return !value.has_value();
  } else {
    return value == V{};
  }
}

// Calls fn(index, json_key, value) for every member that a JSON form of the record writes,
// in declaration order, index being the member's position in R::Fields(): members declared
// omit-when-empty are passed over when empty.
template <class R, class Fn>
void ForEachJsonMemberAt(const R& record, Fn&& fn) {
  size_t index = 0;
  for (const auto& field : R::Fields()) {
    std::visit(
        [&](auto ptr) {
          const auto& value = record.*ptr;
          if (field.omit_empty && IsEmptyValue(value)) return;
          fn(index, field.json_key, value);
        },
        field.member);
    ++index;
  }
}

// The same walk as fn(json_key, value).
template <class R, class Fn>
void ForEachJsonMember(const R& record, Fn&& fn) {
  ForEachJsonMemberAt(record,
                      [&](size_t, std::string_view key, const auto& value) { fn(key, value); });
}

// Every record type R declares:
//   static constexpr std::string_view kRecordName;       // "LocationRecord"
//   static std::span<const model::Field<R>> Fields();   // in declaration order

}  // namespace model
