/*
 * Turns decoded reports into location records, stores them and answers the request. StoreReports
 * settles the devices first, then converts the reports, and leaves identifiers, the database write
 * and the answer to an offloaded task. Success is answered only once the store has reported no
 * failure. Refusals are written into the response as a status and a text.
 */
#include "trackers/store.h"

#include <fmt/format.h>

#include <memory>
#include <vector>

#include "admin/metrics.h"
#include "api/answer.h"
#include "api/log_json.h"
#include "device/claim.h"
#include "device/repeat_notice.h"
#include "logging/logger.h"
#include "storage/database.h"
#include "trackers/time_forms.h"
#include "util/sonyflake.h"

namespace trackers {
namespace {

// Returns no error because the response is already complete, even when it reports a failure.
util::Error Answer(http::Ctx& ctx, int status, std::string text) {
  ctx.Status(status);
  ctx.SetHeader("Content-Type", "text/plain; charset=utf-8");
  ctx.SetBody(std::move(text));
  return {};
}

std::vector<model::LocationRecord> ToRecords(Reports reports, absl::Time received,
                                             trackexport::Datum datum) {
  std::vector<model::LocationRecord> records;
  records.reserve(reports.size());
  const util::Time callback = ServiceTime(received);
  for (TrackerReport& r : reports) {
    model::LocationRecord& rec = r.record;
    rec.CallbackTime = callback;
    rec.DeviceId = std::move(r.device);
    // Reports arrive in WGS-84, so only a GCJ-02 store needs the shift. Both results are computed
    // before either field is overwritten.
    if (datum == trackexport::Datum::kGcj02) {
      trackexport::LatLon gcj = trackexport::Wgs84ToGcj02({rec.Latitude, rec.Longitude});
      rec.Latitude = gcj.lat;
      rec.Longitude = gcj.lon;
    }
    records.push_back(std::move(rec));
  }
  return records;
}

}  // namespace

util::Error AnswerRefusal(http::Ctx& ctx, const util::Error& err) {
  int status = err.StatusCode();
  // A 403 stays 403, while a status outside 400 to 599, such as 0, becomes 400.
  return Answer(ctx, status >= 400 && status < 600 ? status : 400, err.Text());
}

util::Error ClaimDevices(std::string_view subject, Reports* reports) {
  for (TrackerReport& r : *reports) {
    // Claim gets a pointer and can fill in the device. The first refusal ends the loop, and the
    // caller then drops the whole request.
    if (util::Error err = device::Claim(subject, &r.device)) return err;
  }
  return {};
}

util::Error StoreReports(http::Ctx& ctx, Reports reports, absl::Time received,
                         trackexport::Datum datum, AnswerOk answer_ok) {
  // Has to come before ToRecords, which moves the devices out of the reports.
  if (util::Error err = ClaimDevices(ctx.Subject(), &reports)) {
    LOG_ERROR(err.Text());
    return AnswerRefusal(ctx, err);
  }
  // An OwnTracks payload that is not a location gets here with no reports and is still a success
  // for the app.
  if (reports.empty()) return answer_ok(ctx);
  // Shared ownership keeps the records alive until the task runs and lets it set their
  // identifiers, although its own captures are const.
  auto records = std::make_shared<std::vector<model::LocationRecord>>(
      ToRecords(std::move(reports), received, datum));
  ctx.Offload([records, answer_ok = std::move(answer_ok)](http::Ctx& c) {
    for (model::LocationRecord& r : *records) {
      r.Id = sonyflake::NextStrId();
      // Leaves before the database is touched, so a batch is not stored in part.
      if (r.Id.empty()) return Answer(c, 503, route::NoIdGenerator().Text());
    }
    if (records->size() == 1) {
      std::string indented;
      logjson::WriteRecordIndented(records->front(), &indented);
      LOG_INFO(indented);
    } else {
      LOG_INFO(fmt::format("批量上报定位信息 {} 条", records->size()));
    }
    // A resent report is answered as stored: the store kept the first one.
    bool ran = false;
    // The store's error travels in failed, not as the callback's result. That keeps two cases
    // apart: ran still false means the database was not reached (503), failed set means the write
    // itself went wrong (500).
    util::Error failed;
    std::vector<database::StoreOutcome> outcomes(1);
    util::Error none = database::Exec([&](database::DataBase& db) {
      ran = true;
      failed = records->size() == 1 ? db.RecordLocation(records->front(), &outcomes.front())
                                    : db.RecordLocations(*records, &outcomes);
      return util::Error();
    });
    if (!ran) return Answer(c, 503, none.Text());
    if (failed) {
      LOG_ERROR(failed.Text());
      return Answer(c, 500, failed.Text());
    }
    size_t repeats = 0;
    for (const database::StoreOutcome& o : outcomes) repeats += o.repeat ? 1 : 0;
    if (records->size() == 1 && repeats == 1) {
      device::LogRepeat(records->front(), outcomes.front().stored);
    } else if (repeats > 0) {
      device::LogBatchRepeats(repeats);
    }
    // Ten records with three repeats add seven to the count.
    admin::CountLocationRecordsStored(records->size() - repeats);
    return answer_ok(c);
  });
  return {};
}

}  // namespace trackers
