// The property of the tracker decoders' fuzz targets: a request is either refused with a
// 4xx and a text, or every report it gives is one the store takes: coordinates in range,
// finite numbers (the record writes as JSON), a time in the service's zone between 1970 and
// a day after receipt, a valid device id, and at most the batch limit of reports.
#pragma once

#include <absl/time/civil_time.h>

#include <cmath>
#include <string>

#include "device/device_id.h"
#include "fuzz_check.h"
#include "http/json_writer.h"
#include "trackers/decoders.h"
#include "trackers/time_forms.h"

namespace fuzz {

// The time the fuzzed requests arrive.
inline absl::Time Received() {
  return absl::FromCivil(absl::CivilSecond(2024, 6, 1, 0, 0, 0), absl::UTCTimeZone());
}

// The first line of *in (up to a line feed), taken off.
inline std::string_view TakeLine(std::string_view* in) {
  size_t nl = in->find('\n');
  std::string_view line = in->substr(0, nl);
  in->remove_prefix(nl == std::string_view::npos ? in->size() : nl + 1);
  return line;
}

inline void CheckOutcome(const util::Error& err, const trackers::Reports& reports) {
  if (err) {
    FUZZ_CHECK(err.StatusCode() >= 400 && err.StatusCode() < 500, err.Text());
    FUZZ_CHECK(!err.Text().empty(), "a refusal without a text");
    return;
  }
  FUZZ_CHECK(reports.size() <= trackers::kMaxReports, std::to_string(reports.size()));
  for (const trackers::TrackerReport& r : reports) {
    const model::LocationRecord& rec = r.record;
    FUZZ_CHECK(rec.Latitude >= -90 && rec.Latitude <= 90, std::to_string(rec.Latitude));
    FUZZ_CHECK(rec.Longitude >= -180 && rec.Longitude <= 180, std::to_string(rec.Longitude));
    FUZZ_CHECK(rec.LocationTime.InShanghai(), rec.LocationTime.String());
    FUZZ_CHECK(trackers::PlausibleReportTime(rec.LocationTime.Instant(), Received()),
               rec.LocationTime.String());
    FUZZ_CHECK(!device::CheckDeviceId(r.device), r.device);
    std::string json;
    json::Writer w(&json);
    FUZZ_CHECK(!json::WriteRecord(w, rec), "a record that does not write as JSON");
  }
}

}  // namespace fuzz
