/*
 * Keeps the facts about each export format in one table, which is searched by name when parsing a
 * request and indexed by enum value for the media type and extension.
 */
#include "export/format.h"

#include <array>

#include <fmt/format.h>

namespace trackexport {
namespace {

struct FormatInfo {
  Format format;
  std::string_view name;
  std::string_view media_type;
  std::string_view extension;
};

// Rows must stay in enum order, since InfoOf uses the value as index: Format::kKml is 2 and picks
// the third row.
constexpr std::array<FormatInfo, 4> kFormats{{
    {Format::kGeoJson, "geojson", "application/geo+json", "geojson"},
    {Format::kGpx, "gpx", "application/gpx+xml", "gpx"},
    {Format::kKml, "kml", "application/vnd.google-earth.kml+xml", "kml"},
    {Format::kCsv, "csv", "text/csv; charset=utf-8", "csv"},
}};

const FormatInfo& InfoOf(Format f) { return kFormats[static_cast<size_t>(f)]; }

}  // namespace

util::Error ParseFormat(std::string_view name, Format* out) {
  if (name.empty()) return util::Error::Make("缺少导出格式参数 format (geojson, gpx, kml 或 csv)");
  // Names match exactly, so "CSV" is refused; on an error *out keeps its old value.
  for (const FormatInfo& info : kFormats) {
    if (info.name == name) {
      *out = info.format;
      return {};
    }
  }
  return util::Error::Make(
      fmt::format("不支持的导出格式 {} (可选 geojson, gpx, kml 或 csv)", name));
}

std::string_view MediaType(Format f) { return InfoOf(f).media_type; }
std::string_view Extension(Format f) { return InfoOf(f).extension; }

}  // namespace trackexport
