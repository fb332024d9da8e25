// The OsmAnd protocol's query or form format, as Traccar's document reads it (sent by
// Traccar Client before version 9, GPSLogger, OsmAnd's online tracking and many others):
// id or deviceid; lat and lon, or location=LAT,LON; timestamp as UNIX seconds, milliseconds
// or ISO 8601 text; speed in knots; bearing or heading in degrees; altitude and accuracy in
// metres.
#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <optional>

#include "http/json_reader.h"
#include "trackers/checks.h"
#include "trackers/decoders.h"
#include "trackers/time_forms.h"

namespace trackers {
namespace {

constexpr double kMetresPerSecondPerKnot = 1852.0 / 3600.0;

// The parameters this format reads; any of them given twice is refused.
constexpr std::string_view kKnown[] = {"id",       "deviceid",  "lat",     "lon",
                                       "location", "timestamp", "speed",   "bearing",
                                       "heading",  "altitude",  "accuracy"};

std::optional<double> ParseDouble(std::string_view text) {
  double v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(v)) {
    return std::nullopt;
  }
  return v;
}

std::optional<int64_t> ParseInteger(std::string_view text) {
  int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

class ParamView {
 public:
  explicit ParamView(const Params& params) : params_(params) {}

  util::Error CheckUnique() const {
    for (std::string_view name : kKnown) {
      int seen = 0;
      for (const auto& [k, v] : params_) seen += k == name;
      if (seen > 1) return BadInput(fmt::format("参数 {} 重复", name));
    }
    return {};
  }
  // The value of name; nullptr when absent.
  const std::string* Find(std::string_view name) const {
    for (const auto& [k, v] : params_) {
      if (k == name) return &v;
    }
    return nullptr;
  }
  // An optional number: absent or empty leaves *out.
  util::Error Number(std::string_view name, double* out, bool* present = nullptr) const {
    if (present) *present = false;
    const std::string* v = Find(name);
    if (!v || v->empty()) return {};
    std::optional<double> d = ParseDouble(*v);
    if (!d) return BadInput(fmt::format("{} 必须是数字", name));
    *out = *d;
    if (present) *present = true;
    return {};
  }

 private:
  const Params& params_;
};

util::Error ReadPosition(const ParamView& p, model::LocationRecord* rec) {
  bool has_lat = false, has_lon = false;
  if (util::Error err = p.Number("lat", &rec->Latitude, &has_lat)) return err;
  if (util::Error err = p.Number("lon", &rec->Longitude, &has_lon)) return err;
  if (!has_lat && !has_lon) {
    const std::string* location = p.Find("location");
    if (!location || location->empty()) return BadInput("lat 和 lon (或 location) 缺失");
    size_t comma = location->find(',');
    std::optional<double> lat, lon;
    if (comma != std::string::npos) {
      lat = ParseDouble(std::string_view(*location).substr(0, comma));
      lon = ParseDouble(std::string_view(*location).substr(comma + 1));
    }
    if (!lat || !lon) return BadInput("location 必须是 LAT,LON 的形式");
    rec->Latitude = *lat;
    rec->Longitude = *lon;
    if (util::Error err = CheckLatitude(rec->Latitude, "location")) return err;
    return CheckLongitude(rec->Longitude, "location");
  }
  if (!has_lat) return BadInput("lat 缺失");
  if (!has_lon) return BadInput("lon 缺失");
  if (util::Error err = CheckLatitude(rec->Latitude, "lat")) return err;
  return CheckLongitude(rec->Longitude, "lon");
}

util::Error ReadTimestamp(const ParamView& p, absl::Time received, absl::Time* out) {
  const std::string* text = p.Find("timestamp");
  if (!text || text->empty()) {
    *out = received;
    return {};
  }
  if (std::optional<int64_t> n = ParseInteger(*text)) {
    *out = FromUnixNumber(*n);
  } else if (std::optional<double> d = ParseDouble(*text); d) {
    // Seconds with a fraction, or milliseconds.
    *out = absl::UnixEpoch() + (std::fabs(*d) >= 1e11 ? absl::Milliseconds(*d) : absl::Seconds(*d));
  } else if (std::optional<absl::Time> t = ParseIso8601(*text)) {
    *out = *t;
  } else {
    return BadInput("timestamp 必须是 UNIX 时间或 ISO 8601 文本");
  }
  return CheckReportTime(*out, received, "timestamp");
}

}  // namespace

util::Error DecodeOsmAndParams(const Params& params, absl::Time received, Reports* out) {
  ParamView p(params);
  if (util::Error err = p.CheckUnique()) return err;
  TrackerReport report;
  const char* id_name = "id";
  const std::string* id = p.Find("id");
  if (!id || id->empty()) {
    id_name = "deviceid";
    id = p.Find("deviceid");
  }
  if (!id || id->empty()) return BadInput("id (或 deviceid) 缺失");
  // Percent-decoded bytes that are not UTF-8 are read as the JSON reader reads them.
  report.device = json::ToValidUtf8(*id);
  if (util::Error err = CheckDevice(report.device, id_name)) return err;

  model::LocationRecord& rec = report.record;
  if (util::Error err = ReadPosition(p, &rec)) return err;
  absl::Time when;
  if (util::Error err = ReadTimestamp(p, received, &when)) return err;
  rec.LocationTime = ServiceTime(when);
  double knots = 0;
  if (util::Error err = p.Number("speed", &knots)) return err;
  rec.Speed = knots * kMetresPerSecondPerKnot;
  bool has_bearing = false;
  if (util::Error err = p.Number("bearing", &rec.Bearing, &has_bearing)) return err;
  if (!has_bearing) {
    if (util::Error err = p.Number("heading", &rec.Bearing)) return err;
  }
  if (util::Error err = p.Number("altitude", &rec.Altitude)) return err;
  if (util::Error err = p.Number("accuracy", &rec.Accuracy)) return err;
  out->push_back(std::move(report));
  return {};
}

}  // namespace trackers
