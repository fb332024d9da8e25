#include "api/location.h"

#include <cstdint>
#include <optional>
#include <string>

#include <absl/strings/str_cat.h>
#include <absl/time/time.h>

#include "admin/metrics.h"
#include "api/answer.h"
#include "api/decode.h"
#include "api/log_json.h"
#include "api/resp.h"
#include "device/claim.h"
#include "device/device_id.h"
#include "device/repeat_notice.h"
#include "http/json_writer.h"
#include "logging/logger.h"
#include "util/sonyflake.h"

namespace record {

void SetupRecordController(const http::Router& router) {
  location::SetupLocation(router.Group("/record"));
}

}  // namespace record

namespace location {
namespace {

util::Error PostHandler(http::Ctx& ctx) {
  model::LocationRecord record;
  util::Error err = route::BodyParser(ctx, &record);
  if (!err) err = device::CheckDeviceId(record.DeviceId);
  if (err) {
    LOG_ERROR(err.Text());
    return route::SendError(ctx, err);
  }
  if (util::Error err = device::Claim(ctx.Subject(), &record.DeviceId)) {
    LOG_ERROR(err.Text());
    return route::SendRefusal(ctx, err);
  }
  ctx.Offload([record = std::move(record)](http::Ctx& c) mutable {
    // The identifier is taken before the data source is looked up.
    record.Id = sonyflake::NextStrId();
    if (record.Id.empty()) return route::SendError(c, route::NoIdGenerator());
    std::string indented;
    logjson::WriteRecordIndented(record, &indented);
    LOG_INFO(indented);
    return route::WithStore(c, [&](database::DataBase& db) {
      database::StoreOutcome outcome;
      if (util::Error err = db.RecordLocation(record, &outcome)) return route::SendError(c, err);
      if (outcome.repeat) {
        device::LogRepeat(record, outcome.stored);
      } else {
        admin::CountLocationRecordsStored(1);
      }
      std::string data;
      json::Writer w(&data);
      if (util::Error err = json::WriteRecord(w, outcome.repeat ? outcome.stored : record)) {
        return err;
      }
      return resp::SendJson(c, resp::Ok(std::move(data)));
    });
  });
  return {};
}

// What identifies a window query among those in flight: every member of the query, each
// marked present or absent, texts with their length so that no two queries share a key.
std::string ShareKey(const dto::GetDto& query) {
  std::string key = "location window";
  auto add_time = [&key](const std::optional<util::Time>& t) {
    if (!t) {
      key += "|-";
      return;
    }
    // Seconds (rounded down) and nanoseconds since the epoch: no formatting on this path.
    int64_t seconds = absl::ToUnixSeconds(t->Instant());
    int64_t nanos = absl::ToInt64Nanoseconds(t->Instant() - absl::FromUnixSeconds(seconds));
    absl::StrAppend(&key, t->InShanghai() ? "|s" : "|u", seconds, ".", nanos);
  };
  auto add_text = [&key](const std::optional<std::string>& text) {
    if (!text) {
      key += "|-";
      return;
    }
    absl::StrAppend(&key, "|", text->size(), ":", *text);
  };
  add_time(query.StartTime);
  add_time(query.EndTime);
  if (query.Limit) {
    absl::StrAppend(&key, "|", *query.Limit);
  } else {
    key += "|-";
  }
  add_text(query.Order);
  add_text(query.AfterId);
  add_text(query.DeviceId);
  return key;
}

// The answer is written row by row as the rows arrive, straight into the body. The same
// window asked for at once is read once for all who asked.
util::Error GetHandler(http::Ctx& ctx) {
  dto::GetDto query;
  util::Error err = route::BodyParser(ctx, &query);
  if (!err) err = dto::CheckPaging(query);
  if (!err) err = device::CheckDeviceId(query.Device());
  if (err) {
    LOG_ERROR(err.Text());
    return route::SendError(ctx, err);
  }
  ctx.Offload([query](http::Ctx& c) {
    return route::WithStore(c, [&](database::DataBase& db) {
      auto read = [&](std::string* body) {
        body->assign(R"({"code":200,"data":)");
        json::Writer writer(body);
        writer.BeginArray();
        util::Error err = db.ForEachLocationRecord(query, [&](const model::LocationRecord& row) {
          return json::WriteRecord(writer, row);
        });
        if (err) return err;
        writer.EndArray();
        *body += R"(,"msg":"OK"})";
        return util::Error();
      };
      return route::SendSharedRead(c, db, ShareKey(query), read);
    });
  });
  return {};
}

}  // namespace

void SetupLocation(const http::Router& group) {
  http::Router loc = group.Group("/location");
  postLocation(loc);
  getLocation(loc);
  batchLocation(loc);
}

void postLocation(const http::Router& group) { group.Post("/post", PostHandler); }
void getLocation(const http::Router& group) { group.Post("/get", GetHandler); }

}  // namespace location
