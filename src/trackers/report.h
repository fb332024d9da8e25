// What a tracker app's request turns into: location records with the device each one names
// (empty when the request names none), before the service's own members (id, callback
// time) are set. A decoder's refusal is a util::Error that carries the HTTP status to
// answer (400 for what cannot be read) and a short text naming the member.
#pragma once

#include <string>
#include <vector>

#include "model/location_record.h"
#include "util/error.h"

namespace trackers {

struct TrackerReport {
  model::LocationRecord record;
  std::string device;
};

using Reports = std::vector<TrackerReport>;

// The most reports one request may carry (the batch limit of the JSON batch route).
inline constexpr size_t kMaxReports = 1000;

// A 400 refusal with its text.
inline util::Error BadInput(std::string text) { return util::Error::Status(400, std::move(text)); }

}  // namespace trackers
