// Overland's batches: {"locations": [GeoJSON Feature, ...], "current": ..., "trip": ...}.
// Each feature is a Point at [lon, lat] whose properties give timestamp (ISO 8601), speed
// (m/s), altitude, horizontal_accuracy (metres), course (degrees) and device_id. The app
// writes -1 for a speed, course or accuracy that the phone does not know; those are left
// out. current and trip are not stored.
#include <fmt/format.h>

#include "trackers/checks.h"
#include "trackers/decoders.h"
#include "trackers/json_members.h"
#include "trackers/time_forms.h"

namespace trackers {
namespace {

namespace dom = simdjson::dom;

// An optional property whose negative value means unknown.
util::Error KnownNumber(dom::object props, std::string_view key, std::string_view name,
                        double* out) {
  double v = 0;
  bool present = false;
  if (util::Error err = jsonbody::Number(props, key, name, &v, &present)) return err;
  if (present && v >= 0) *out = v;
  return {};
}

// One feature; the texts of its refusals name members within the feature (the caller puts
// the feature's position in front).
util::Error ReadFeature(dom::object feature, std::string_view batch_device, absl::Time received,
                        Reports* out) {
  dom::object geometry, props;
  bool present = false;
  if (util::Error err = jsonbody::Object(feature, "geometry", "geometry", &geometry, &present)) {
    return err;
  }
  if (!present) return BadInput("geometry 缺失");
  std::string type;
  if (util::Error err = jsonbody::Text(geometry, "type", "geometry.type", &type)) {
    return err;
  }
  if (type != "Point") return BadInput("geometry.type 必须是 Point");
  dom::element coordinates_element;
  dom::array coordinates;
  if (!jsonbody::Member(geometry, "coordinates", &coordinates_element) ||
      coordinates_element.get_array().get(coordinates) || coordinates.size() < 2) {
    return BadInput("geometry.coordinates 必须是 [lon, lat]");
  }
  TrackerReport report;
  model::LocationRecord& rec = report.record;
  double lon, lat;
  if (coordinates.at(0).get_double().get(lon) || coordinates.at(1).get_double().get(lat)) {
    return BadInput("geometry.coordinates 必须是 [lon, lat]");
  }
  if (util::Error err = CheckLongitude(lon, "geometry.coordinates[0]")) return err;
  if (util::Error err = CheckLatitude(lat, "geometry.coordinates[1]")) return err;
  rec.Longitude = lon;
  rec.Latitude = lat;

  if (util::Error err = jsonbody::Object(feature, "properties", "properties", &props, &present)) {
    return err;
  }
  if (!present) return BadInput("properties 缺失");
  std::string timestamp;
  if (util::Error err =
          jsonbody::Text(props, "timestamp", "properties.timestamp", &timestamp, &present)) {
    return err;
  }
  if (!present) return BadInput("properties.timestamp 缺失");
  std::optional<absl::Time> when = ParseIso8601(timestamp);
  if (!when) return BadInput("properties.timestamp 必须是 ISO 8601 文本");
  if (util::Error err = CheckReportTime(*when, received, "properties.timestamp")) return err;
  rec.LocationTime = ServiceTime(*when);
  if (util::Error err = KnownNumber(props, "speed", "properties.speed", &rec.Speed)) {
    return err;
  }
  if (util::Error err = KnownNumber(props, "course", "properties.course", &rec.Bearing)) {
    return err;
  }
  if (util::Error err = KnownNumber(props, "horizontal_accuracy", "properties.horizontal_accuracy",
                                    &rec.Accuracy)) {
    return err;
  }
  if (util::Error err = jsonbody::Number(props, "altitude", "properties.altitude", &rec.Altitude)) {
    return err;
  }
  constexpr std::string_view device_name = "properties.device_id";
  if (util::Error err = jsonbody::Text(props, "device_id", device_name, &report.device)) {
    return err;
  }
  if (report.device.empty()) report.device = std::string(batch_device);
  if (util::Error err = CheckDevice(report.device, device_name)) return err;
  out->push_back(std::move(report));
  return {};
}

}  // namespace

util::Error DecodeOverland(std::string_view body, absl::Time received, Reports* out) {
  dom::element doc;
  if (util::Error err = jsonbody::Parse(body, &doc)) return err;
  dom::object obj;
  if (doc.get_object().get(obj)) return BadInput("请求体必须是 JSON 对象");
  dom::element locations_element;
  dom::array locations;
  if (!jsonbody::Member(obj, "locations", &locations_element)) return BadInput("locations 缺失");
  if (locations_element.get_array().get(locations)) return BadInput("locations 必须是数组");
  size_t count = locations.size();
  if (count == 0 || count > kMaxReports) {
    return BadInput(fmt::format("locations 数组必须有 1 到 {} 个元素", kMaxReports));
  }
  // Some clients of the format give the device once, beside the locations.
  std::string batch_device;
  if (util::Error err = jsonbody::Text(obj, "device_id", "device_id", &batch_device)) return err;
  out->reserve(count);
  size_t i = 0;
  for (dom::element element : locations) {
    dom::object feature;
    if (element.get_object().get(feature)) {
      return BadInput(fmt::format("locations[{}] 必须是 JSON 对象", i));
    }
    if (util::Error err = ReadFeature(feature, batch_device, received, out)) {
      return BadInput(fmt::format("locations[{}].{}", i, err.Text()));
    }
    ++i;
  }
  return {};
}

}  // namespace trackers
