// The rules of a device identifier: 1 to 128 characters, no control character (C0, DEL,
// C1), no white space at either end. The empty text is no device and passes. The error
// texts are the answers' messages.
#pragma once

#include <span>
#include <string_view>

#include "model/location_record.h"
#include "util/error.h"

namespace device {

util::Error CheckDeviceId(std::string_view id);

// CheckDeviceId of each element of a batch; the error names the element's position (from
// 0), as the batch's decoding errors do.
util::Error CheckDevices(std::span<const model::LocationRecord> records);

}  // namespace device
