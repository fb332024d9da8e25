// Traccar Client's JSON body (version 9 on): the native form of the location SDK it uses.
// {"location": {"timestamp": ISO 8601, "coords": {latitude, longitude, accuracy, speed
// (m/s), heading, altitude}, ...}, "device_id": "..."}; location may be an array, which is
// one batch.
#include <fmt/format.h>

#include "trackers/checks.h"
#include "trackers/decoders.h"
#include "trackers/json_members.h"
#include "trackers/time_forms.h"

namespace trackers {
namespace {

namespace dom = simdjson::dom;

// Builds one report and appends it only after every check has passed, so a failing location adds
// nothing to out. The first failure ends the reading, and its text names the member at fault.
util::Error ReadLocation(dom::element element, std::string_view device, absl::Time received,
                         Reports* out) {
  dom::object location;
  // simdjson's get returns an error code, so a true result means the element is not an object.
  if (element.get_object().get(location)) return BadInput("location 必须是 JSON 对象");
  TrackerReport report;
  report.device = std::string(device);
  // An alias into report: the fields written below land there, so the move into out has to come
  // last.
  model::LocationRecord& rec = report.record;
  std::string timestamp;
  bool has_time = false;
  if (util::Error err =
          jsonbody::Text(location, "timestamp", "location.timestamp", &timestamp, &has_time)) {
    return err;
  }
  if (!has_time) return BadInput("location.timestamp 缺失");
  std::optional<absl::Time> when = ParseIso8601(timestamp);
  if (!when) return BadInput("location.timestamp 必须是 ISO 8601 文本");
  if (util::Error err = CheckReportTime(*when, received, "location.timestamp")) return err;
  rec.LocationTime = ServiceTime(*when);

  dom::object coords;
  bool has_coords = false;
  if (util::Error err =
          jsonbody::Object(location, "coords", "location.coords", &coords, &has_coords)) {
    return err;
  }
  if (!has_coords) return BadInput("location.coords 缺失");
  // Presence is tracked apart from the value because 0 is a valid latitude and longitude and
  // cannot stand for a missing one.
  bool has_lat = false, has_lon = false;
  if (util::Error err =
          jsonbody::Number(coords, "latitude", "coords.latitude", &rec.Latitude, &has_lat)) {
    return err;
  }
  if (util::Error err =
          jsonbody::Number(coords, "longitude", "coords.longitude", &rec.Longitude, &has_lon)) {
    return err;
  }
  if (!has_lat) return BadInput("coords.latitude 缺失");
  if (!has_lon) return BadInput("coords.longitude 缺失");
  if (util::Error err = CheckLatitude(rec.Latitude, "coords.latitude")) return err;
  if (util::Error err = CheckLongitude(rec.Longitude, "coords.longitude")) return err;
  // From here on no presence flag is asked for, so this function does not report a missing
  // accuracy, speed, heading or altitude.
  if (util::Error err = jsonbody::Number(coords, "accuracy", "coords.accuracy", &rec.Accuracy)) {
    return err;
  }
  // Speed arrives in m/s and is stored without conversion here.
  if (util::Error err = jsonbody::Number(coords, "speed", "coords.speed", &rec.Speed)) return err;
  if (util::Error err = jsonbody::Number(coords, "heading", "coords.heading", &rec.Bearing)) {
    return err;
  }
  if (util::Error err = jsonbody::Number(coords, "altitude", "coords.altitude", &rec.Altitude)) {
    return err;
  }
  out->push_back(std::move(report));
  return {};
}

// Accepts text or a whole number that fits 64 signed bits, so 12345 and "12345" name the same
// device. Fractions, booleans and null are refused. value_unsafe is allowed here because the type
// test just before it has succeeded.
util::Error ReadDevice(dom::object body, std::string* device) {
  dom::element e;
  if (!jsonbody::Member(body, "device_id", &e)) return BadInput("device_id 缺失");
  if (e.is_string()) {
    *device = std::string(e.get_string().value_unsafe());
  } else if (e.is_int64()) {
    *device = std::to_string(e.get_int64().value_unsafe());
  } else {
    return BadInput("device_id 必须是文本");
  }
  // Empty text gets the same answer as an absent member.
  if (device->empty()) return BadInput("device_id 缺失");
  return CheckDevice(*device, "device_id");
}

}  // namespace

// Reads the device once, before any location, since the one device_id applies to every element of
// a batch. When a batch fails partway, out still holds the reports of the elements before the
// failing one, so the returned Error decides whether out is a complete result.
util::Error DecodeTraccarJson(std::string_view body, absl::Time received, Reports* out) {
  dom::element doc;
  if (util::Error err = jsonbody::Parse(body, &doc)) return err;
  dom::object obj;
  if (doc.get_object().get(obj)) return BadInput("请求体必须是 JSON 对象");
  std::string device;
  if (util::Error err = ReadDevice(obj, &device)) return err;
  dom::element location;
  if (!jsonbody::Member(obj, "location", &location)) return BadInput("location 缺失");
  dom::array batch;
  // An error code here means location is not an array. It is then read as a single location, and
  // ReadLocation refuses it if it is not an object either.
  if (location.get_array().get(batch)) {
    return ReadLocation(location, device, received, out);
  }
  size_t count = batch.size();
  // Checked before reserve, so the memory set aside is bounded by kMaxReports.
  if (count == 0 || count > kMaxReports) {
    return BadInput(fmt::format("location 数组必须有 1 到 {} 个元素", kMaxReports));
  }
  out->reserve(count);
  size_t i = 0;
  for (dom::element element : batch) {
    if (util::Error err = ReadLocation(element, device, received, out)) {
      // Puts the zero-based index before the inner text: a third element without a latitude gives
      // "location[2]: coords.latitude 缺失".
      return BadInput(fmt::format("location[{}]: {}", i, err.Text()));
    }
    ++i;
  }
  return {};
}

}  // namespace trackers
