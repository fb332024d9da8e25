// The checks every tracker decoder applies to what it read, each refusal a 400 whose text
// names the protocol's own member: coordinates within their ranges, numbers finite, a
// believable report time, and the rules of a device id.
#pragma once

#include <string_view>

#include <absl/time/time.h>

#include "util/error.h"

namespace trackers {

util::Error CheckLatitude(double value, std::string_view name);
util::Error CheckLongitude(double value, std::string_view name);
util::Error CheckFinite(double value, std::string_view name);
util::Error CheckReportTime(absl::Time t, absl::Time received, std::string_view name);
// An empty device is allowed (the report names none).
util::Error CheckDevice(std::string_view device, std::string_view name);

}  // namespace trackers
