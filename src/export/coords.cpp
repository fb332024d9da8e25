/*
 * Shifts points between the two datums. The forward transform evaluates two offset polynomials in
 * metres, then scales them to degrees by the ellipsoid's curvature at that latitude. The inverse
 * has no closed form here, so it calls the forward transform repeatedly and corrects its guess.
 * Both directions return points outside the bounding box unchanged.
 */
#include "export/coords.h"

#include <cmath>
#include <numbers>

namespace trackexport {
namespace {

// The Krasovsky 1940 ellipsoid, on which the transform is defined.
constexpr double kA = 6378245.0;
// The squared eccentricity of that ellipsoid.
constexpr double kEe = 0.00669342162296594323;
constexpr double kPi = std::numbers::pi;

// Takes degrees east of 105 and north of 35, so longitude 116.4, latitude 39.9 arrives as x =
// 11.4, y = 4.9. The result is in metres.
double OffsetLat(double x, double y) {
  double r = -100.0 + 2.0 * x + 3.0 * y + 0.2 * y * y + 0.1 * x * y + 0.2 * std::sqrt(std::abs(x));
  r += (20.0 * std::sin(6.0 * x * kPi) + 20.0 * std::sin(2.0 * x * kPi)) * 2.0 / 3.0;
  r += (20.0 * std::sin(y * kPi) + 40.0 * std::sin(y / 3.0 * kPi)) * 2.0 / 3.0;
  r += (160.0 * std::sin(y / 12.0 * kPi) + 320.0 * std::sin(y * kPi / 30.0)) * 2.0 / 3.0;
  return r;
}

double OffsetLon(double x, double y) {
  double r = 300.0 + x + 2.0 * y + 0.1 * x * x + 0.1 * x * y + 0.1 * std::sqrt(std::abs(x));
  r += (20.0 * std::sin(6.0 * x * kPi) + 20.0 * std::sin(2.0 * x * kPi)) * 2.0 / 3.0;
  r += (20.0 * std::sin(x * kPi) + 40.0 * std::sin(x / 3.0 * kPi)) * 2.0 / 3.0;
  r += (150.0 * std::sin(x / 12.0 * kPi) + 300.0 * std::sin(x / 30.0 * kPi)) * 2.0 / 3.0;
  return r;
}

}  // namespace

Datum DatumFromSetting(std::string_view value) {
  return value == "gcj02" ? Datum::kGcj02 : Datum::kWgs84;
}

bool OutOfChina(LatLon p) {
  return p.lon < 72.004 || p.lon > 137.8347 || p.lat < 0.8293 || p.lat > 55.8271;
}

LatLon Wgs84ToGcj02(LatLon wgs) {
  if (OutOfChina(wgs)) return wgs;
  double d_lat = OffsetLat(wgs.lon - 105.0, wgs.lat - 35.0);
  double d_lon = OffsetLon(wgs.lon - 105.0, wgs.lat - 35.0);
  const double rad_lat = wgs.lat / 180.0 * kPi;
  double magic = std::sin(rad_lat);
  magic = 1 - kEe * magic * magic;
  const double sqrt_magic = std::sqrt(magic);
  // Metres become degrees through the meridian radius here and the radius of the parallel below,
  // which shrinks with the cosine of the latitude.
  d_lat = (d_lat * 180.0) / ((kA * (1 - kEe)) / (magic * sqrt_magic) * kPi);
  d_lon = (d_lon * 180.0) / (kA / sqrt_magic * std::cos(rad_lat) * kPi);
  return {wgs.lat + d_lat, wgs.lon + d_lon};
}

LatLon Gcj02ToWgs84(LatLon gcj) {
  if (OutOfChina(gcj)) return gcj;
  // The offset changes slowly with position: stepping back by the offset found at the
  // current guess converges in a few rounds.
  LatLon wgs = gcj;
  for (int round = 0; round < 30; ++round) {
    const LatLon there = Wgs84ToGcj02(wgs);
    const double d_lat = there.lat - gcj.lat;
    const double d_lon = there.lon - gcj.lon;
    // 1e-10 degrees is about a hundredth of a millimetre on the ground; the round limit ends the
    // loop even if this is not reached.
    if (std::abs(d_lat) < 1e-10 && std::abs(d_lon) < 1e-10) break;
    wgs.lat -= d_lat;
    wgs.lon -= d_lon;
  }
  return wgs;
}

}  // namespace trackexport
