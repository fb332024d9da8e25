// GET /record/location/export: the location records of a window (format, startTime and
// endTime in the query), in track order, as a GeoJSON, GPX, KML or CSV download streamed
// from the database to the client.
#pragma once

#include "export/coords.h"
#include "http/app.h"

namespace trackexport {

void SetupExport(const http::Router& router, Datum datum);

// The handler of the route.
http::Handler NewExportHandler(Datum datum);

}  // namespace trackexport
