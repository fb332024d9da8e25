#include "export/route.h"

#include <memory>
#include <optional>
#include <string>

#include "api/answer.h"
#include "api/decode.h"
#include "device/device_id.h"
#include "export/format.h"
#include "export/track_writer.h"
#include "http/json_writer.h"
#include "logging/logger.h"

namespace trackexport {
namespace {

// The body is handed to the connection whenever it holds this much.
constexpr size_t kFlushSize = 64 * 1024;

struct ExportRequest {
  Format format = Format::kGeoJson;
  dto::GetDto window;
};

// A bound in the query: the text form of a Time, read as its JSON form is read.
util::Error ParseBound(std::string_view raw_query, std::string_view name,
                       std::optional<util::Time>* out) {
  const std::string text = route::Query(raw_query, name);
  if (text.empty()) return {};
  std::string quoted;
  json::AppendQuoted(&quoted, text);
  util::Time t;
  if (util::Error err = t.UnmarshalJSON(quoted)) return err;
  *out = t;
  return {};
}

util::Error ParseRequest(std::string_view raw_query, ExportRequest* out) {
  if (util::Error err = ParseFormat(route::Query(raw_query, "format"), &out->format)) return err;
  if (util::Error err = ParseBound(raw_query, "startTime", &out->window.StartTime)) return err;
  if (util::Error err = ParseBound(raw_query, "endTime", &out->window.EndTime)) return err;
  std::string device = route::Query(raw_query, "deviceId");
  if (util::Error err = device::CheckDeviceId(device)) return err;
  if (!device.empty()) out->window.DeviceId = std::move(device);
  return {};
}

// The device as a piece of a file name: letters, digits, '.', '-' and '_' stay, every other
// byte becomes '_', at most 64 of them (no path, quote or control character can reach the
// header or the client's disk).
std::string DeviceLabel(std::string_view device) {
  std::string label;
  for (char c : device.substr(0, 64)) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '_' || (c == '.' && !label.empty());
    label.push_back(plain ? c : '_');
  }
  return label;
}

// "20230105-090307" for a bound, the given word when the bound is absent.
std::string BoundLabel(const std::optional<util::Time>& t, std::string_view absent) {
  if (!t) return std::string(absent);
  std::string label;
  for (char c : t->String()) {
    if (c >= '0' && c <= '9') label.push_back(c);
    if (c == ' ') label.push_back('-');
  }
  return label;
}

std::string FileName(const ExportRequest& req) {
  std::string device;
  if (!req.window.Device().empty()) device = DeviceLabel(req.window.Device()) + "_";
  return "location_" + device + BoundLabel(req.window.StartTime, "begin") + "_" +
         BoundLabel(req.window.EndTime, "end") + "." + std::string(Extension(req.format));
}

std::string Title(const dto::GetDto& window) {
  std::string title = "定位轨迹 ";
  title += window.StartTime ? window.StartTime->String() : "...";
  title += " ~ ";
  title += window.EndTime ? window.EndTime->String() : "...";
  return title;
}

void SetFileHeaders(http::Ctx& ctx, const ExportRequest& req) {
  ctx.Status(200);
  ctx.SetHeader("Content-Type", MediaType(req.format));
  ctx.SetHeader("Content-Disposition", "attachment; filename=\"" + FileName(req) + "\"");
}

util::Error Stream(http::Ctx& ctx, database::DataBase& db, const ExportRequest& req, Datum datum) {
  std::unique_ptr<TrackWriter> writer = NewTrackWriter(req.format, Title(req.window));
  writer->Begin(&ctx.ResponseBody());
  util::Error err = db.ForEachLocationRecord(req.window, [&](const model::LocationRecord& r) {
    writer->Point(r, ToWgs84(datum, {r.Latitude, r.Longitude}), &ctx.ResponseBody());
    if (ctx.ResponseBody().size() < kFlushSize) return util::Error();
    if (!ctx.HeadSent()) SetFileHeaders(ctx, req);
    return ctx.Flush();
  });
  if (err) {
    LOG_ERROR(err.Text());
    if (ctx.HeadSent()) return err;  // the answer is cut short
    ctx.ResponseBody().clear();
    return route::SendError(ctx, err);
  }
  writer->End(&ctx.ResponseBody());
  if (!ctx.HeadSent()) SetFileHeaders(ctx, req);
  return {};
}

}  // namespace

http::Handler NewExportHandler(Datum datum) {
  return [datum](http::Ctx& ctx) -> util::Error {
    ExportRequest req;
    if (util::Error err = ParseRequest(ctx.RawQuery(), &req)) {
      LOG_ERROR(err.Text());
      return route::SendError(ctx, err);
    }
    // Track order: by location time, then id.
    req.window.Order = "asc";
    ctx.Offload([req = std::move(req), datum](http::Ctx& c) {
      return route::WithStore(c, [&](database::DataBase& db) { return Stream(c, db, req, datum); });
    });
    return {};
  };
}

void SetupExport(const http::Router& router, Datum datum) {
  router.Get("/record/location/export", NewExportHandler(datum));
}

}  // namespace trackexport
