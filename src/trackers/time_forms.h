// The time forms the tracker apps send, read into the service's Time in the service's zone
// (so a report from an app and one posted as JSON for the same instant read alike): UNIX
// seconds or milliseconds, and ISO 8601 text with an optional fraction and zone offset.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include <absl/time/time.h>

#include "util/time.h"

namespace trackers {

// The instant as a Time shown in the service's zone.
util::Time ServiceTime(absl::Time instant);

// ISO 8601 date and time: YYYY-MM-DD, "T" or one space, hh:mm, optional :ss, optional
// fraction (point or comma), optional zone ("Z", +hh, +hhmm, +hh:mm); without a zone the
// text is UTC. nullopt when the text is none of these.
std::optional<absl::Time> ParseIso8601(std::string_view text);

// A UNIX time that is seconds, or milliseconds when it is that large (beyond the year 5138
// in seconds).
absl::Time FromUnixNumber(int64_t value);

// Whether a report time is believable: after 1970-01-01 00:00:00 UTC and at most a day
// after the time the report was received (phones' clocks drift, but not by years).
bool PlausibleReportTime(absl::Time t, absl::Time received);

}  // namespace trackers
