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
#include "http/json_writer.h"
#include "logging/logger.h"
#include "util/sonyflake.h"

namespace location {
namespace {

constexpr size_t kMaxBatch = 1000;

util::Error BatchHandler(http::Ctx& ctx) {
  std::vector<model::LocationRecord> records;
  if (util::Error err = route::BodyParser(ctx, &records, kMaxBatch)) {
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
      if (util::Error err = db.RecordLocations(records)) return route::SendError(c, err);
      admin::CountLocationRecordsStored(records.size());
      return resp::SendData(c, [&](json::Writer& w) -> util::Error {
        w.BeginArray();
        for (const model::LocationRecord& r : records) {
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
