// LocationRecord: one location report of a device, the body of a report, a row of the table
// location_record and an element of the query answers.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "model/fields.h"

namespace model {

struct LocationRecord {
  std::string Id;
  util::Time CallbackTime;
  util::Time LocationTime;
  int64_t LocationType = 0;
  double Latitude = 0;
  double Longitude = 0;
  double Accuracy = 0;
  double Altitude = 0;
  double Bearing = 0;
  double Speed = 0;
  std::string Country;
  std::string Province;
  std::string City;
  std::string District;
  std::string Street;
  std::string StreetNumber;
  std::string CityCode;
  std::string AdCode;
  std::string Address;
  std::string Description;

  static constexpr std::string_view kRecordName = "LocationRecord";
  // The table's one secondary index: every read that takes a window walks it, in
  // (location_time, id) order.
  static constexpr std::string_view kIndexName = "idx_location_time_id";
  static constexpr std::array<std::string_view, 2> kIndexColumns{"location_time", "id"};
  static std::span<const Field<LocationRecord>> Fields() {
    using R = LocationRecord;
    static const std::array<Field<R>, 20> kFields{{
        {"Id", "id", false, &R::Id},
        {"CallbackTime", "callbackTime", false, &R::CallbackTime},
        {"LocationTime", "locationTime", false, &R::LocationTime},
        {"LocationType", "locationType", true, &R::LocationType},
        {"Latitude", "latitude", true, &R::Latitude},
        {"Longitude", "longitude", true, &R::Longitude},
        {"Accuracy", "accuracy", true, &R::Accuracy},
        {"Altitude", "altitude", true, &R::Altitude},
        {"Bearing", "bearing", true, &R::Bearing},
        {"Speed", "speed", true, &R::Speed},
        {"Country", "country", true, &R::Country},
        {"Province", "province", true, &R::Province},
        {"City", "city", true, &R::City},
        {"District", "district", true, &R::District},
        {"Street", "street", true, &R::Street},
        {"StreetNumber", "streetNumber", true, &R::StreetNumber},
        {"CityCode", "cityCode", true, &R::CityCode},
        {"AdCode", "adCode", true, &R::AdCode},
        {"Address", "address", true, &R::Address},
        {"Description", "description", true, &R::Description},
    }};
    return kFields;
  }
  friend bool operator==(const LocationRecord&, const LocationRecord&) = default;
};

}  // namespace model
