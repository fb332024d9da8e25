/*
 * Decodes and checks the body first, so that a bad request is answered before any store is asked
 * for. The database query and the writing of the answer then run in the function given to Offload,
 * which reports its errors through the context it receives.
 */
#include "device/latest_route.h"

#include <vector>

#include "api/answer.h"
#include "api/decode.h"
#include "api/resp.h"
#include "device/device_id.h"
#include "http/json_writer.h"
#include "logging/logger.h"

namespace device {
namespace {

util::Error LatestHandler(http::Ctx& ctx) {
  dto::LatestDto query;
  util::Error err = route::BodyParser(ctx, &query);
  // The identifier is checked only once the body has been decoded; otherwise the decoding error is
  // the one that is kept and answered.
  if (!err) err = CheckDeviceId(query.DeviceId);
  if (err) {
    LOG_ERROR(err.Text());
    return route::SendError(ctx, err);
  }
  // The query is captured by copy, so the offloaded work does not depend on this call's local
  // variable.
  ctx.Offload([query](http::Ctx& c) {
    return route::WithStore(c, [&](database::DataBase& db) {
      std::vector<model::LocationRecord> latest;
      if (util::Error err = db.GetLatestLocations(query.DeviceId, &latest)) {
        return route::SendError(c, err);
      }
      // The records are written straight into the answer's data, and an empty result becomes an
      // empty array. A record that fails to write ends the array early and hands its error to
      // SendData.
      return resp::SendData(c, [&](json::Writer& w) -> util::Error {
        w.BeginArray();
        for (const model::LocationRecord& r : latest) {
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

void SetupLatest(const http::Router& router) {
  router.Post("/record/location/latest", LatestHandler);
}

}  // namespace device
