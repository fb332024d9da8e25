// The info lines for reports that were sent again and not stored a second time.
#pragma once

#include <cstddef>

#include "model/location_record.h"

namespace device {

// A post that repeats the stored report `stored`.
void LogRepeat(const model::LocationRecord& sent, const model::LocationRecord& stored);
// A batch of which `repeats` elements repeat stored reports or earlier elements.
void LogBatchRepeats(size_t repeats);

}  // namespace device
