/*
 * Connects the tracker routes to their decoders and to the store. Each handler gives Serve two
 * functions: one unpacks the request and calls a decoder, the other writes the success answer of
 * that route. Serve decodes straight away and hands the reports to StoreReports, which may call
 * the success answer only after Serve has returned. For that reason the answer functions capture
 * nothing and take their context as an argument, while the decoding functions can capture ctx by
 * reference.
 */
#include "trackers/route.h"

#include <string>

#include <absl/time/clock.h>

#include "api/decode.h"
#include "api/decode_internal.h"
#include "auth/basic.h"
#include "logging/logger.h"
#include "trackers/decoders.h"
#include "trackers/store.h"

namespace trackers {
namespace {

util::Error AnswerJson(http::Ctx& ctx, std::string body) {
  ctx.SetHeader("Content-Type", "application/json");
  ctx.SetBody(std::move(body));
  return {};
}

// The body as the JSON reader sees it (decompressed by Content-Encoding).
util::Error JsonBody(const http::Ctx& ctx, std::string* storage, std::string_view* body) {
  return route::decode::DecodeContent(ctx.Header("Content-Encoding"), ctx.Body(), storage, body);
}

// Decodes with decode, then stores; a refusal is logged and answered.
template <class Decode>
util::Error Serve(http::Ctx& ctx, trackexport::Datum datum, Decode decode, AnswerOk answer_ok) {
  // One reading of the clock serves the whole request: the decoders measure report times against
  // it, an OsmAnd report without timestamp takes it, and it becomes the callback time of the
  // records.
  const absl::Time received = absl::Now();
  Reports reports;
  // A batch can fail after some of its features were already added to reports; returning here
  // drops those too, so a refused request stores nothing.
  if (util::Error err = decode(received, &reports)) {
    LOG_ERROR(err.Text());
    return AnswerRefusal(ctx, err);
  }
  return StoreReports(ctx, std::move(reports), received, datum, std::move(answer_ok));
}

http::Handler OwnTracksHandler(trackexport::Datum datum) {
  // datum is captured by value because the handler runs long after SetupTrackers has returned.
  return [datum](http::Ctx& ctx) {
    return Serve(
        ctx, datum,
        [&](absl::Time received, Reports* out) -> util::Error {
          std::string storage;
          OwnTracksRequest request;
          if (util::Error err = JsonBody(ctx, &storage, &request.body)) {
            // Rewrapped so that a body that cannot be unpacked is answered with 400, whatever
            // status err carries.
            return BadInput(err.Text());
          }
          request.limit_user = ctx.Header("X-Limit-U");
          request.limit_device = ctx.Header("X-Limit-D");
          request.query_user = route::Query(ctx.RawQuery(), "u");
          request.query_device = route::Query(ctx.RawQuery(), "d");
          // The header is optional: without a readable one basic_user stays empty, and DeviceOf
          // goes on to the topic or tid.
          if (auto basic = auth::ParseBasic(ctx.Header("Authorization"))) {
            request.basic_user = std::move(basic->user);
          }
          return DecodeOwnTracks(request, received, out);
        },
        [](http::Ctx& c) { return AnswerJson(c, "[]"); });
  };
}

// A Content-Type that is present decides alone. Without one, the first byte after white space
// does: a body starting with { is JSON, while id=1&lat=2 is read as parameters.
bool IsJsonRequest(const http::Ctx& ctx) {
  std::string type = route::decode::FoldContentType(ctx.Header("Content-Type"));
  if (type.starts_with("application/json")) return true;
  if (!type.empty()) return false;
  size_t first = ctx.Body().find_first_not_of(" \t\r\n");
  return first != std::string_view::npos && ctx.Body()[first] == '{';
}

http::Handler OsmAndHandler(trackexport::Datum datum) {
  return [datum](http::Ctx& ctx) {
    return Serve(
        ctx, datum,
        [&](absl::Time received, Reports* out) -> util::Error {
          if (ctx.Method() == "POST" && IsJsonRequest(ctx)) {
            std::string storage;
            std::string_view body;
            if (util::Error err = JsonBody(ctx, &storage, &body)) return BadInput(err.Text());
            return DecodeTraccarJson(body, received, out);
          }
          // Query and form values end up in one list, so id in the query and id again in the form
          // count as a repeat and are refused.
          Params params = route::decode::ParseUrlEncoded(ctx.RawQuery());
          std::string type = route::decode::FoldContentType(ctx.Header("Content-Type"));
          if (ctx.Method() == "POST" && type.starts_with("application/x-www-form-urlencoded")) {
            for (auto& field : route::decode::ParseUrlEncoded(ctx.Body())) {
              params.push_back(std::move(field));
            }
          }
          return DecodeOsmAndParams(params, received, out);
        },
        [](http::Ctx& c) {
          c.SetBody({});
          return util::Error();
        });
  };
}

http::Handler OverlandHandler(trackexport::Datum datum) {
  return [datum](http::Ctx& ctx) {
    return Serve(
        ctx, datum,
        [&](absl::Time received, Reports* out) -> util::Error {
          std::string storage;
          std::string_view body;
          if (util::Error err = JsonBody(ctx, &storage, &body)) return BadInput(err.Text());
          return DecodeOverland(body, received, out);
        },
        [](http::Ctx& c) { return AnswerJson(c, R"({"result":"ok"})"); });
  };
}

}  // namespace

void SetupTrackers(const http::Router& router, trackexport::Datum datum) {
  router.Post(kOwnTracksPath, OwnTracksHandler(datum));
  router.Get(kOsmAndPath, OsmAndHandler(datum));
  router.Post(kOsmAndPath, OsmAndHandler(datum));
  router.Post(kOverlandPath, OverlandHandler(datum));
}

}  // namespace trackers
