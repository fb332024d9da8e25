#include "api/validator.h"

#include <array>
#include <span>
#include <string_view>
#include <type_traits>
#include <variant>

#include <fmt/format.h>

namespace validator {
namespace {

// Only `required` is used by the request records, so the rules are a small table per record
// walked together with the record's member table, rather than a general rules engine.
enum class Rule { kRequired };

struct MemberRule {
  std::string_view member;  // the member's declared name
  Rule rule;
};

template <class R>
std::span<const MemberRule> RulesOf();

template <>
std::span<const MemberRule> RulesOf<bottype::AddBotTypeDto>() {
  static constexpr std::array<MemberRule, 2> kRules{{
      {"Name", Rule::kRequired},
      {"Active", Rule::kRequired},
  }};
  return kRules;
}

// The member's name in messages: its JSON key, else its declared name (no record declares a
// label).
template <class R>
std::string_view DisplayName(const model::Field<R>& field) {
  return field.json_key.empty() ? field.name : field.json_key;
}

// `required`: the member holds a value other than its type's empty value.
template <class R>
bool HasValue(const R& record, const model::Field<R>& field) {
  return std::visit(
      [&](auto member) {
        const auto& value = record.*member;
        using T = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<T, std::string>) {
          return !value.empty();
        } else if constexpr (std::is_same_v<T, bool>) {
          return value;
        } else if constexpr (std::is_same_v<T, util::Time>) {
          return !(value == util::Time());
        } else if constexpr (std::is_same_v<T, std::optional<util::Time>>) {
          return value.has_value();
        } else {
          return value != 0;
        }
      },
      field.member);
}

std::string Message(Rule rule, std::string_view display_name) {
  switch (rule) {
    case Rule::kRequired:
      return fmt::format("{}为必填字段", display_name);
  }
  return fmt::format("{}无效", display_name);
}

// The first failing rule in the record's declaration order; later failures are not reported,
// so the walk stops there.
template <class R>
util::Error Validate(const R& record) {
  for (const model::Field<R>& field : R::Fields()) {
    for (const MemberRule& rule : RulesOf<R>()) {
      if (rule.member != field.name) continue;
      if (rule.rule == Rule::kRequired && !HasValue(record, field)) {
        return util::Error::Make(Message(rule.rule, DisplayName(field)));
      }
    }
  }
  return {};
}

}  // namespace

util::Error ValidateStruct(const bottype::AddBotTypeDto& record) { return Validate(record); }

}  // namespace validator
