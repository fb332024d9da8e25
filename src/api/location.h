// The location record endpoints: POST /record/location/post stores one report under a new
// identifier; POST /record/location/get returns the reports of a time window (optionally
// ordered and paged); POST /record/location/batch stores up to 1000 reports at once.
#pragma once

#include "http/app.h"

namespace record {
// Creates the group /record and mounts the location routes in it.
void SetupRecordController(const http::Router& router);
}  // namespace record

namespace location {
// Creates the group /location and registers the post, get and batch routes, in that order.
void SetupLocation(const http::Router& group);
void postLocation(const http::Router& group);
void getLocation(const http::Router& group);
void batchLocation(const http::Router& group);
}  // namespace location
