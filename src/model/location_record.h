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
  // The device that sent the report; empty: none. Stored as NULL then, so that reports
  // without a device never meet the unique (device_id, location_time) index.
  std::string DeviceId;

  static constexpr std::string_view kRecordName = "LocationRecord";
  // The table's secondary indexes. Every read that takes a window walks the first, in
  // (location_time, id) order; a read of one device walks the second, in the same order
  // within the device. The unique third makes a report of a device at a time it already
  // reported a repeat, whichever server stores it (the server does not extend a unique
  // index by the primary key, so it cannot give the second's order).
  static constexpr std::string_view kIndexName = "idx_location_time_id";
  static constexpr std::array<std::string_view, 2> kIndexColumns{"location_time", "id"};
  static constexpr std::string_view kDeviceIndexName = "idx_device_time_id";
  static constexpr std::array<std::string_view, 3> kDeviceIndexColumns{"device_id", "location_time",
                                                                       "id"};
  static constexpr std::string_view kUniqueIndexName = "uniq_device_location_time";
  static constexpr std::array<std::string_view, 2> kUniqueIndexColumns{"device_id",
                                                                       "location_time"};
  // The longest device identifier, in characters.
  static constexpr size_t kMaxDeviceIdLength = 128;
  static std::span<const Field<LocationRecord>> Fields() {
    using R = LocationRecord;
    static const std::array<Field<R>, 21> kFields{{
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
        {"DeviceId", "deviceId", true, &R::DeviceId, /*identifier=*/true},
    }};
    return kFields;
  }
  friend bool operator==(const LocationRecord&, const LocationRecord&) = default;
};

}  // namespace model
