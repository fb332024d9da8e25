/*
 * Selects the writer for a format, handing the title to GPX and KML only, and converts stored
 * positions to WGS-84.
 */
#include "export/track_writer.h"

namespace trackexport {

std::optional<LatLon> PositionOf(const model::LocationRecord& record, Datum datum) {
  // Both must be zero: latitude 0 with longitude 10 is a real position.
  if (record.Latitude == 0 && record.Longitude == 0) return std::nullopt;
  return ToWgs84(datum, {record.Latitude, record.Longitude});
}

std::unique_ptr<TrackWriter> NewTrackWriter(Format format, std::string_view title) {
  switch (format) {
    case Format::kGeoJson:
      return NewGeoJsonWriter();
    case Format::kGpx:
      return NewGpxWriter(title);
    case Format::kKml:
      return NewKmlWriter(title);
    case Format::kCsv:
      return NewCsvWriter();
  }
  return NewGeoJsonWriter();
}

}  // namespace trackexport
