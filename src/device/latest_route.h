// POST /record/location/latest: the newest report of every device, or of the one the body
// names, read like the body of the location query.
#pragma once

#include "http/app.h"

namespace device {

void SetupLatest(const http::Router& router);

}  // namespace device
