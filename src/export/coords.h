// Coordinate systems of stored location reports: WGS-84 as GPS gives it, or GCJ-02, the
// obfuscated datum that location SDKs in mainland China report. Exports and the map show
// WGS-84; this converts GCJ-02 points back with the published transform (identity outside
// mainland China's bounding box).
#pragma once

#include <string_view>

namespace trackexport {

enum class Datum { kWgs84, kGcj02 };

// The configured value: "gcj02" is GCJ-02; anything else (the decoder lets only "wgs84" and
// the empty text through) is WGS-84.
Datum DatumFromSetting(std::string_view value);

struct LatLon {
  double lat = 0;
  double lon = 0;
};

// Whether the point lies outside the box in which GCJ-02 differs from WGS-84.
bool OutOfChina(LatLon p);
// The published WGS-84 -> GCJ-02 transform.
LatLon Wgs84ToGcj02(LatLon wgs);
// Its inverse, found by fixed-point iteration to below a millimetre.
LatLon Gcj02ToWgs84(LatLon gcj);

// The point in WGS-84, given the datum the store holds.
inline LatLon ToWgs84(Datum datum, LatLon p) {
  return datum == Datum::kGcj02 ? Gcj02ToWgs84(p) : p;
}

}  // namespace trackexport
