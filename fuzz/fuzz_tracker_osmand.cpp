// The OsmAnd query/form decoder: the input is a query string (as sent, percent-encoded).
#include "api/decode_internal.h"
#include "fuzz_trackers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  trackers::Params params = route::decode::ParseUrlEncoded(fuzz::AsText(data, size));
  trackers::Reports reports;
  util::Error err = trackers::DecodeOsmAndParams(params, fuzz::Received(), &reports);
  fuzz::CheckOutcome(err, reports);
  FUZZ_CHECK(err || reports.size() == 1, "a query holds one report");
  return 0;
}
