// Helpers the endpoint handlers share: answering an error as the envelope, and running
// work on the first data source with the no-data-source case answered as an error.
#pragma once

#include <functional>
#include <string_view>

#include "http/context.h"
#include "shared_read/flights.h"
#include "storage/database.h"
#include "util/error.h"

namespace route {

// Answers err as the error envelope: HTTP status 200, code 500, msg the error's text.
util::Error SendError(http::Ctx& ctx, const util::Error& err);

// Answers a StatusError with its own HTTP status and the envelope whose code is that
// status (a refused credential: 403).
util::Error SendRefusal(http::Ctx& ctx, const util::Error& err);

// Runs fn on the first data source and returns what it returns (the outcome of writing its
// answer). With no data source, answers that error as the envelope.
util::Error WithStore(http::Ctx& ctx, const std::function<util::Error(database::DataBase&)>& fn);

// Answers with the success envelope that read writes into the body, run once for all the
// identical reads (the same key) asked for at once (see shared_read::Flights); read's error
// is answered as the error envelope.
util::Error SendSharedRead(http::Ctx& ctx, database::DataBase& db, std::string_view key,
                           const shared_read::Flights::Read& read);

// The error of a request that needs a new identifier while no generator exists.
util::Error NoIdGenerator();

}  // namespace route
