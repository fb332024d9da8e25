// The composition root's route table: which feature's routes the server mounts, in order
// (the API document when enabled, the map, bot types, the location log, the tracker apps,
// the export), and which of them the token step treats apart.
#pragma once

#include "auth/gate.h"
#include "http/app.h"
#include "startup/conf.h"

namespace route {

void SetupRoute(http::App& app, const config::Conf& conf);

// The token step's rules: the API UI's library files pass open; the routes that store
// reports take a device's token; the tracker routes take the token as the Basic password.
auth::StepRules AccessRules(const config::Conf& conf);

}  // namespace route
