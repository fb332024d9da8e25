// The steps every server has around its routes: the CORS step and the global error
// handler. The route table itself is the composition root's (app/routes.h).
#pragma once

#include "http/app.h"
#include "util/error.h"

namespace route {

// Answers every error that escapes a handler or the router.
util::Error GlobalErrorHandler(http::Ctx& ctx, const util::Error& err);

}  // namespace route

namespace middleware {

// Registers the CORS step for every method and path; must precede all routes.
void UseCorsMiddleWare(http::App& app);

}  // namespace middleware
