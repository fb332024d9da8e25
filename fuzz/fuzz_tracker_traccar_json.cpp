// Traccar Client's JSON body decoder.
#include "fuzz_trackers.h"

// Decodes the raw input as a whole body, received at the fixed fuzz time; a success must give a
// report.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  trackers::Reports reports;
  util::Error err =
      trackers::DecodeTraccarJson(fuzz::AsText(data, size), fuzz::Received(), &reports);
  fuzz::CheckOutcome(err, reports);
  FUZZ_CHECK(err || !reports.empty(), "an accepted body holds a report");
  return 0;
}
