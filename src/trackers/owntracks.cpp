// OwnTracks in its HTTP mode: the app posts the same JSON payloads as it publishes over
// MQTT; only _type location is a report. lat/lon in degrees, tst UNIX seconds, acc and alt
// in metres, vel in km/h, cog in degrees.
#include <fmt/format.h>

#include "http/json_reader.h"
#include "trackers/checks.h"
#include "trackers/decoders.h"
#include "trackers/json_members.h"
#include "trackers/time_forms.h"

namespace trackers {
namespace {

namespace dom = simdjson::dom;

// The device of the report: the first of X-Limit-U/-D, u/d, the Basic user with
// X-Limit-D, the topic owntracks/USER/DEVICE, tid.
util::Error DeviceOf(const OwnTracksRequest& r, dom::object obj, std::string* device) {
  // Header and query bytes that are not UTF-8 are read as the JSON reader reads them.
  auto joined = [](std::string_view u, std::string_view d) {
    return json::ToValidUtf8(fmt::format("{}/{}", u, d));
  };
  if (!r.limit_user.empty() && !r.limit_device.empty()) {
    *device = joined(r.limit_user, r.limit_device);
    return CheckDevice(*device, "X-Limit-U/X-Limit-D");
  }
  if (!r.query_user.empty() && !r.query_device.empty()) {
    *device = joined(r.query_user, r.query_device);
    return CheckDevice(*device, "u/d");
  }
  if (!r.basic_user.empty() && !r.limit_device.empty()) {
    *device = joined(r.basic_user, r.limit_device);
    return CheckDevice(*device, "X-Limit-D");
  }
  std::string topic;
  if (util::Error err = jsonbody::Text(obj, "topic", "topic", &topic)) return err;
  if (!topic.empty()) {
    // owntracks/USER/DEVICE, perhaps followed by a sub-topic.
    size_t a = topic.find('/');
    size_t b = a == std::string::npos ? a : topic.find('/', a + 1);
    if (b == std::string::npos || b == a + 1 || b + 1 >= topic.size()) {
      return BadInput("topic 必须是 owntracks/USER/DEVICE 的形式");
    }
    size_t c = topic.find('/', b + 1);
    *device = topic.substr(a + 1, (c == std::string::npos ? topic.size() : c) - a - 1);
    return CheckDevice(*device, "topic");
  }
  if (util::Error err = jsonbody::Text(obj, "tid", "tid", device)) return err;
  return CheckDevice(*device, "tid");
}

}  // namespace

util::Error DecodeOwnTracks(const OwnTracksRequest& request, absl::Time received, Reports* out) {
  // The apps post an empty body when a friend is deleted.
  if (request.body.find_first_not_of(" \t\r\n") == std::string_view::npos) return {};
  dom::element doc;
  if (util::Error err = jsonbody::Parse(request.body, &doc)) return err;
  dom::object obj;
  if (doc.get_object().get(obj)) return BadInput("请求体必须是 JSON 对象");
  std::string type;
  if (util::Error err = jsonbody::Text(obj, "_type", "_type", &type)) return err;
  if (type.empty()) return BadInput("_type 缺失");
  if (type == "encrypted") {
    return BadInput("_type encrypted: 加密的载荷没有密钥无法读取, 请在应用中关闭加密");
  }
  if (type != "location") return {};

  TrackerReport report;
  model::LocationRecord& rec = report.record;
  bool has_lat = false, has_lon = false, has_tst = false;
  if (util::Error err = jsonbody::Number(obj, "lat", "lat", &rec.Latitude, &has_lat)) return err;
  if (util::Error err = jsonbody::Number(obj, "lon", "lon", &rec.Longitude, &has_lon)) return err;
  if (!has_lat) return BadInput("lat 缺失");
  if (!has_lon) return BadInput("lon 缺失");
  if (util::Error err = CheckLatitude(rec.Latitude, "lat")) return err;
  if (util::Error err = CheckLongitude(rec.Longitude, "lon")) return err;
  int64_t tst = 0;
  if (util::Error err = jsonbody::Integer(obj, "tst", "tst", &tst, &has_tst)) return err;
  if (!has_tst) return BadInput("tst 缺失");
  absl::Time when = absl::FromUnixSeconds(tst);
  if (util::Error err = CheckReportTime(when, received, "tst")) return err;
  rec.LocationTime = ServiceTime(when);
  if (util::Error err = jsonbody::Number(obj, "acc", "acc", &rec.Accuracy)) return err;
  if (util::Error err = jsonbody::Number(obj, "alt", "alt", &rec.Altitude)) return err;
  if (util::Error err = jsonbody::Number(obj, "cog", "cog", &rec.Bearing)) return err;
  double vel_kmh = 0;
  if (util::Error err = jsonbody::Number(obj, "vel", "vel", &vel_kmh)) return err;
  rec.Speed = vel_kmh / 3.6;
  if (util::Error err = DeviceOf(request, obj, &report.device)) return err;
  out->push_back(std::move(report));
  return {};
}

}  // namespace trackers
