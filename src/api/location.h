// The location record endpoints: POST /record/location/post stores one report under a new
// identifier; POST /record/location/get returns the reports of a time window.
#pragma once

#include "http/app.h"

namespace record {
// Creates the group /record and mounts the location routes in it.
void SetupRecordController(const http::Router& router);
}  // namespace record

namespace location {
// Creates the group /location and registers the post and get routes, in that order.
void SetupLocation(const http::Router& group);
void postLocation(const http::Router& group);
void getLocation(const http::Router& group);
}  // namespace location
