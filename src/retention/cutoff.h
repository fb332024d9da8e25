// The cut-off of the retention limit: the wall-clock time in Asia/Shanghai (the zone of the
// stored location times) that lies days days before now, as the stored times are written.
#pragma once

#include <cstdint>
#include <string>

#include <absl/time/time.h>

namespace retention {

// "YYYY-MM-DD HH:MM:SS": reports whose location time lies before it are more than days
// days old.
std::string CutoffText(absl::Time now, int64_t days);

}  // namespace retention
