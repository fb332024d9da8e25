// The decoders of the tracker apps' requests: pure functions from what a request carries
// to the reports it holds (WGS-84 as the apps send, times in the service's zone, units of
// the record: metres, m/s, degrees). received is the time the request arrived; report
// times later than a day after it are refused. Every refusal is a 400 naming the member.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <absl/time/time.h>

#include "trackers/report.h"
#include "util/error.h"

namespace trackers {

// What an OwnTracks HTTP-mode post carries besides its body: the device from the
// X-Limit-U / X-Limit-D headers, the u and d query parameters and the HTTP Basic user.
struct OwnTracksRequest {
  std::string_view body;
  std::string_view limit_user;    // X-Limit-U
  std::string_view limit_device;  // X-Limit-D
  std::string query_user;         // u
  std::string query_device;       // d
  std::string basic_user;
};

// An empty body and the _types other than location give no report; _type encrypted is
// refused.
util::Error DecodeOwnTracks(const OwnTracksRequest& request, absl::Time received, Reports* out);

// The named values of an OsmAnd request (query parameters, then form fields), in order.
using Params = std::vector<std::pair<std::string, std::string>>;

// The OsmAnd query or form format: id or deviceid, lat and lon or location, timestamp,
// speed (knots), bearing or heading, altitude, accuracy. A parameter given twice is
// refused. Without timestamp the report takes the time it was received.
util::Error DecodeOsmAndParams(const Params& params, absl::Time received, Reports* out);

// Traccar Client 9's JSON body: {"location": {...} or [...], "device_id": ...}.
util::Error DecodeTraccarJson(std::string_view body, absl::Time received, Reports* out);

// Overland's batch: {"locations": [GeoJSON Feature, ...]}.
util::Error DecodeOverland(std::string_view body, absl::Time received, Reports* out);

}  // namespace trackers
