// The resend rule on the server: a report of a device at a time that device already
// reported is the stored one again. The unique (device_id, location_time) index decides;
// these helpers find the stored report behind a refused insert and tell which refusals are
// worth another try (a lost race that the server rolled back).
#pragma once

#include <map>
#include <span>
#include <string>
#include <utility>

#include "model/location_record.h"
#include "storage/mysql/connection.h"
#include "util/error.h"

namespace mysqlds {

// How often a write that lost a race (a deadlock, a Galera certification failure, a
// duplicate key of a row that arrived meanwhile) is run again before its error is the
// answer.
inline constexpr int kResendAttempts = 16;

// A report's device and its time as stored ("YYYY-MM-DD HH:MM:SS"): two reports with
// equal keys are one report.
using ResendKey = std::pair<std::string, std::string>;
ResendKey ResendKeyOf(const model::LocationRecord& record);

// Whether the last statement on conn was refused because another transaction won a race
// and the server rolled this one back: a deadlock, or Galera's certification failure,
// which it reports the same way.
bool LostRace(const Connection& conn);

// The stored reports with the given keys, by key (the keys absent from the table are absent
// from *out). At most kBatchRows keys per statement.
util::Error FindStoredReports(Connection& conn, std::span<const ResendKey> keys,
                              std::map<ResendKey, model::LocationRecord>* out);

}  // namespace mysqlds
