/*
 * Streams records as one GeoJSON FeatureCollection, appending to the caller's buffer. Begin opens
 * the features array, each Point adds a complete feature and End closes the array, so the calls
 * must come in that order. The writer remembers only whether a feature has been written, which
 * lets the caller empty the buffer between points.
 */
#include <string_view>

#include "export/track_writer.h"
#include "http/json_writer.h"

namespace trackexport {
namespace {

// The members a Point geometry holds; without one the altitude stays among the properties.
bool InGeometry(std::string_view key, bool has_geometry) {
  return key == "latitude" || key == "longitude" || (has_geometry && key == "altitude");
}

class GeoJsonWriter : public TrackWriter {
 public:
  void Begin(std::string* out) override {
    out->append(R"({"type":"FeatureCollection","features":[)");
  }
  void Point(const model::LocationRecord& r, std::optional<LatLon> wgs, std::string* out) override {
    // The comma goes before each later feature, so no trailing one is left for End to remove.
    if (!first_) out->push_back(',');
    first_ = false;
    if (wgs) {
      out->append(R"({"type":"Feature","geometry":{"type":"Point","coordinates":[)");
      // GeoJSON positions put longitude first.
      json::AppendDouble(out, wgs->lon);
      out->push_back(',');
      json::AppendDouble(out, wgs->lat);
      // Zero counts as no altitude, giving a two-number position.
      if (r.Altitude != 0) {
        out->push_back(',');
        json::AppendDouble(out, r.Altitude);
      }
      out->append(R"(]},"properties":)");
    } else {
      out->append(R"({"type":"Feature","geometry":null,"properties":)");
    }
    json::Writer w(out);
    w.BeginObject();
    model::ForEachJsonMember(r, [&](std::string_view key, const auto& value) {
      if (InGeometry(key, wgs.has_value())) return;
      w.Key(key);
      json::WriteMemberValue(w, value);
    });
    w.EndObject();
    out->push_back('}');
  }
  void End(std::string* out) override { out->append("]}\n"); }

 private:
  bool first_ = true;
};

}  // namespace

std::unique_ptr<TrackWriter> NewGeoJsonWriter() { return std::make_unique<GeoJsonWriter>(); }

}  // namespace trackexport
