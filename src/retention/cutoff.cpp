/*
 * Turns the moment days times 24 hours before now into Shanghai wall-clock text.
 */
#include "retention/cutoff.h"

#include "util/time.h"

namespace retention {

std::string CutoffText(absl::Time now, int64_t days) {
  absl::Time cutoff = now - absl::Hours(24) * days;
  return absl::FormatTime("%Y-%m-%d %H:%M:%S", cutoff, util::ShanghaiZone());
}

}  // namespace retention
