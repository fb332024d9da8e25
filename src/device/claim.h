// The device a request's credentials belong to (a device's own token) decides the device
// of the reports it posts: a report that names no device gets it, and one that names
// another device is refused with 403.
#pragma once

#include <string>
#include <string_view>

#include "util/error.h"

namespace device {

// subject: the credentials' device, empty for credentials of full access (no rule).
util::Error Claim(std::string_view subject, std::string* device_id);

}  // namespace device
