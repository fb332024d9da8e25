// Storing what a tracker request carried, through the same path as a post or a batch:
// the reports take the callback time (the time of receipt), their device (a device's token
// gives its own to a report that names none and refuses one that names another), new
// identifiers and the datum of the store; one report is stored like a post, several like
// a batch (all or none). The answer is written by answer_ok on success, otherwise as a
// status and a short text.
#pragma once

#include <functional>
#include <string_view>

#include <absl/time/time.h>

#include "export/coords.h"
#include "http/context.h"
#include "trackers/report.h"
#include "util/error.h"

namespace trackers {

using AnswerOk = std::function<util::Error(http::Ctx&)>;

// Answers a refusal: its status (400 when it carries none) and its text as plain text.
util::Error AnswerRefusal(http::Ctx& ctx, const util::Error& err);

// Applies the request's subject (a device's token) to the reports: 403 for one that names
// another device.
util::Error ClaimDevices(std::string_view subject, Reports* reports);

util::Error StoreReports(http::Ctx& ctx, Reports reports, absl::Time received,
                         trackexport::Datum datum, AnswerOk answer_ok);

}  // namespace trackers
