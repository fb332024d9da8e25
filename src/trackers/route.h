// The routes of the tracker apps: POST /record/location/owntracks (OwnTracks' HTTP mode),
// GET and POST /record/location/osmand (the OsmAnd query or form format, and Traccar
// Client's JSON body), POST /record/location/overland (Overland's batches). Each turns the
// request into location records and stores them like a post or a batch; the apps read
// HTTP statuses: 400 for what cannot be read, 403 for a device's token that names another
// device, 503 without a data source, and never a 2xx for a report that was not stored.
#pragma once

#include <string_view>

#include "export/coords.h"
#include "http/app.h"

namespace trackers {

// datum: what the store holds; reports (WGS-84) are converted to it before they are stored.
void SetupTrackers(const http::Router& router, trackexport::Datum datum);

// The paths of the tracker routes.
inline constexpr std::string_view kOwnTracksPath = "/record/location/owntracks";
inline constexpr std::string_view kOsmAndPath = "/record/location/osmand";
inline constexpr std::string_view kOverlandPath = "/record/location/overland";
inline constexpr std::string_view kRoutePaths[] = {kOwnTracksPath, kOsmAndPath, kOverlandPath};

}  // namespace trackers
