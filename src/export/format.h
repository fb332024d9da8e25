// The export formats: their names in the query, media types and file name extensions.
#pragma once

#include <string_view>

#include "util/error.h"

namespace trackexport {

enum class Format { kGeoJson, kGpx, kKml, kCsv };

// "geojson", "gpx", "kml" or "csv"; anything else is an error with a Chinese message.
util::Error ParseFormat(std::string_view name, Format* out);
std::string_view MediaType(Format f);
std::string_view Extension(Format f);

}  // namespace trackexport
