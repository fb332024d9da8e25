// BotType: an entry of the catalogue of bot types, stored in the table bot_type.
#pragma once

#include <array>
#include <span>
#include <string>

#include "model/fields.h"

namespace model {

struct BotType {
  std::string Id;
  std::string Name;
  bool Active = false;

  static constexpr std::string_view kRecordName = "BotType";
  // Every column of bot_type is NOT NULL (elsewhere only the key is).
  static constexpr bool kColumnsNotNull = true;
  static std::span<const Field<BotType>> Fields() {
    static const std::array<Field<BotType>, 3> kFields{{
        {"Id", "id", false, &BotType::Id},
        {"Name", "name", false, &BotType::Name},
        {"Active", "active", false, &BotType::Active},
    }};
    return kFields;
  }
  friend bool operator==(const BotType&, const BotType&) = default;
};

}  // namespace model
