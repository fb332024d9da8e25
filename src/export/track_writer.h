// The export writers: each turns a stream of location records (already in track order)
// into one file format, appending to a text buffer that the caller sends on as it grows.
// A writer keeps only what the format needs across records (a few kilobytes at most).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "export/coords.h"
#include "export/format.h"
#include "model/location_record.h"

namespace trackexport {

class TrackWriter {
 public:
  virtual ~TrackWriter() = default;
  virtual void Begin(std::string* out) = 0;
  // One record; wgs is its position in WGS-84 (the record's own members are as stored),
  // none for a report without a position.
  virtual void Point(const model::LocationRecord& record, std::optional<LatLon> wgs,
                     std::string* out) = 0;
  virtual void End(std::string* out) = 0;
};

// The position of a record in WGS-84, given the datum the store holds; none when the report
// has none (latitude and longitude both absent, which the store keeps as zero).
std::optional<LatLon> PositionOf(const model::LocationRecord& record, Datum datum);

// GeoJSON: a FeatureCollection of Point features, the other members as properties; a
// report without a position is a feature whose geometry is null.
std::unique_ptr<TrackWriter> NewGeoJsonWriter();
// GPX 1.1: one track of track points with ele, time (UTC) and the address as desc. Reports
// without a position are left out.
std::unique_ptr<TrackWriter> NewGpxWriter(std::string_view title);
// KML 2.2: a placemark per point, and the track as a line (in consecutive parts, so that
// no more than one part is held). Reports without a position are left out.
std::unique_ptr<TrackWriter> NewKmlWriter(std::string_view title);
// CSV (RFC 4180): a byte-order mark, a header row of the JSON keys, one row per record; a
// report without a position has empty latitude and longitude cells.
std::unique_ptr<TrackWriter> NewCsvWriter();

std::unique_ptr<TrackWriter> NewTrackWriter(Format format, std::string_view title);

}  // namespace trackexport
