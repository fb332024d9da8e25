// The route set-up: the API document route (when enabled), then the bot type and location
// routes on the server's root; and the CORS step and global error handler.
#pragma once

#include "http/app.h"
#include "startup/conf.h"
#include "util/error.h"

namespace route {

void SetupRoute(http::App& app, const config::Conf& conf);
// Answers every error that escapes a handler or the router.
util::Error GlobalErrorHandler(http::Ctx& ctx, const util::Error& err);

}  // namespace route

namespace middleware {

// Registers the CORS step for every method and path; must precede all routes.
void UseCorsMiddleWare(http::App& app);

}  // namespace middleware
