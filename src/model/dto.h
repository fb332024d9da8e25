// Request records: the body of the add-bot-type request and the location query.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>

#include "model/fields.h"

namespace bottype {

struct AddBotTypeDto {
  std::string Name;  // required
  bool Active = false;  // required: false fails

  static constexpr std::string_view kRecordName = "AddBotTypeDto";
  static std::span<const model::Field<AddBotTypeDto>> Fields() {
    static const std::array<model::Field<AddBotTypeDto>, 2> kFields{{
        {"Name", "name", false, &AddBotTypeDto::Name},
        {"Active", "active", false, &AddBotTypeDto::Active},
    }};
    return kFields;
  }
};

}  // namespace bottype

namespace dto {

// The location query: both bounds inclusive; an absent bound does not restrict.
struct GetDto {
  std::optional<util::Time> StartTime;
  std::optional<util::Time> EndTime;

  static constexpr std::string_view kRecordName = "GetDto";
  static std::span<const model::Field<GetDto>> Fields() {
    static const std::array<model::Field<GetDto>, 2> kFields{{
        {"StartTime", "startTime", false, &GetDto::StartTime},
        {"EndTime", "endTime", false, &GetDto::EndTime},
    }};
    return kFields;
  }
};

}  // namespace dto
