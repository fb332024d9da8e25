// Request records: the body of the add-bot-type request and the location query.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "model/fields.h"
#include "util/error.h"

namespace bottype {

struct AddBotTypeDto {
  std::string Name;     // required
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

// The body of the newest-report query: one device, or (empty) every device.
struct LatestDto {
  std::string DeviceId;

  static constexpr std::string_view kRecordName = "LatestDto";
  static std::span<const model::Field<LatestDto>> Fields() {
    static const std::array<model::Field<LatestDto>, 1> kFields{{
        {"DeviceId", "deviceId", true, &LatestDto::DeviceId},
    }};
    return kFields;
  }
};

// The location query: both bounds inclusive; an absent bound does not restrict. With any
// of Limit, Order and AfterId present the records come in (location_time, id) order, in
// the direction of Order ("asc" when absent), strictly after the record AfterId names, at
// most Limit of them. With a DeviceId (not empty) only that device's reports count.
// Fields() lists the two bounds; the request decoding reads the other members by their
// JSON keys "limit", "order", "afterId" and "deviceId".
struct GetDto {
  std::optional<util::Time> StartTime;
  std::optional<util::Time> EndTime;
  std::optional<int64_t> Limit;
  std::optional<std::string> Order;
  std::optional<std::string> AfterId;
  std::optional<std::string> DeviceId;

  // The device the query is limited to; empty for every report.
  std::string_view Device() const { return DeviceId ? std::string_view(*DeviceId) : ""; }

  static constexpr int64_t kMaxLimit = 10000;

  // True when the paging members ask for the ordered read.
  bool Ordered() const { return Limit || Order || AfterId; }
  // True for Order "desc".
  bool Descending() const { return Order && *Order == "desc"; }

  static constexpr std::string_view kRecordName = "GetDto";
  static std::span<const model::Field<GetDto>> Fields() {
    static const std::array<model::Field<GetDto>, 2> kFields{{
        {"StartTime", "startTime", false, &GetDto::StartTime},
        {"EndTime", "endTime", false, &GetDto::EndTime},
    }};
    return kFields;
  }
};

// The paging members' own rules: Limit from 1 to kMaxLimit, Order "asc" or "desc". The
// error texts are the answers' messages.
util::Error CheckPaging(const GetDto& query);

}  // namespace dto
