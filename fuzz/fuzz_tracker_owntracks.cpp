// The OwnTracks decoder. The input's first line is X-Limit-U, the second X-Limit-D, the
// third the u/d query parameters as "u d", the rest the body.
#include "fuzz_trackers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in = fuzz::AsText(data, size);
  trackers::OwnTracksRequest request;
  request.limit_user = fuzz::TakeLine(&in);
  request.limit_device = fuzz::TakeLine(&in);
  std::string_view ud = fuzz::TakeLine(&in);
  size_t space = ud.find(' ');
  request.query_user = std::string(ud.substr(0, space));
  if (space != std::string_view::npos) request.query_device = std::string(ud.substr(space + 1));
  request.body = in;
  trackers::Reports reports;
  util::Error err = trackers::DecodeOwnTracks(request, fuzz::Received(), &reports);
  fuzz::CheckOutcome(err, reports);
  FUZZ_CHECK(reports.size() <= 1, "OwnTracks posts one report at most");
  return 0;
}
