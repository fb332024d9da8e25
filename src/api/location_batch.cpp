// POST /record/location/batch: the reports a device kept while offline, stored together or
// not at all. Each element is read like the body of a single post; every record takes a
// new identifier in input order; one info line tells the batch's size.
#include <fmt/format.h>

#include <vector>

#include "admin/metrics.h"
#include "api/answer.h"
#include "api/decode.h"
#include "api/location.h"
#include "api/resp.h"
#include "device/device_id.h"
#include "device/repeat_notice.h"
#include "http/json_writer.h"
#include "logging/logger.h"
#include "util/sonyflake.h"

namespace location {
namespace {

constexpr size_t kMaxBatch = 1000;

util::Error BatchHandler(http::Ctx& ctx) {
  std::vector<model::LocationRecord> records;
  util::Error err = route::BodyParser(ctx, &records, kMaxBatch);
  if (!err) err = device::CheckDevices(records);
  if (err) {
    LOG_ERROR(err.Text());
    return route::SendError(ctx, err);
  }
  ctx.Offload([records = std::move(records)](http::Ctx& c) mutable {
    for (model::LocationRecord& r : records) {
      r.Id = sonyflake::NextStrId();
      if (r.Id.empty()) return route::SendError(c, route::NoIdGenerator());
    }
    LOG_INFO(fmt::format("批量上报定位信息 {} 条", records.size()));
    return route::WithStore(c, [&](database::DataBase& db) {
      std::vector<database::StoreOutcome> outcomes;
      if (util::Error err = db.RecordLocations(records, &outcomes)) {
        return route::SendError(c, err);
      }
      size_t repeats = 0;
      for (const database::StoreOutcome& o : outcomes) repeats += o.repeat ? 1 : 0;
      if (repeats > 0) device::LogBatchRepeats(repeats);
      admin::CountLocationRecordsStored(records.size() - repeats);
      return resp::SendData(c, [&](json::Writer& w) -> util::Error {
        w.BeginArray();
        for (size_t i = 0; i < records.size(); ++i) {
          const model::LocationRecord& r = outcomes[i].repeat ? outcomes[i].stored : records[i];
          if (util::Error err = json::WriteRecord(w, r)) return err;
        }
        w.EndArray();
        return {};
      });
    });
  });
  return {};
}

}  // namespace

void batchLocation(const http::Router& group) { group.Post("/batch", BatchHandler); }

}  // namespace location
