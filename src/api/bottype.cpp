/*
 * Serves the listing, adding and deleting of bot types. Each handler offloads its storage work and
 * runs it through WithStore, which supplies the data source or answers that there is none. Input
 * that does not parse or validate is answered before anything is offloaded. Errors from storage
 * become envelope answers at the place where they occur.
 */
#include "api/bottype.h"

#include <string>
#include <vector>

#include "admin/metrics.h"
#include "api/answer.h"
#include "api/decode.h"
#include "api/resp.h"
#include "api/validator.h"
#include "http/json_writer.h"
#include "util/sonyflake.h"

namespace bot {

// Together with the groups below, the paths become /bot/type/list, /bot/type/add and /bot/type/del
// under the given router.
void SetupBotController(const http::Router& router) { bottype::SetupBotType(router.Group("/bot")); }

}  // namespace bot

namespace bottype {
namespace {

// Lists that are asked for at once share one read.
util::Error ListHandler(http::Ctx& ctx) {
  ctx.Offload([](http::Ctx& c) {
    return route::WithStore(c, [&](database::DataBase& db) {
      // Fills the body for the shared read. It holds db by reference, so it must not be kept
      // beyond this call.
      auto read = [&db](std::string* body) {
        std::vector<model::BotType> list;
        if (util::Error err = db.GetAllBotTypes(&list)) return err;
        std::string data;
        json::Writer w(&data);
        w.BeginArray();
        for (const auto& bot_type : list) (void)json::WriteRecord(w, bot_type);
        w.EndArray();
        // The body may still hold an earlier answer, and AppendEnvelope adds to what is there.
        // Clearing waits until the list has been read and written out, so a failed read leaves the
        // body untouched.
        body->clear();
        resp::AppendEnvelope(body, resp::Ok(std::move(data)));
        return util::Error();
      };
      // The key is a constant because the list takes no parameters: any two requests for it want
      // the same answer.
      return route::SendSharedRead(c, db, "bot type list", read);
    });
  });
  return {};
}

util::Error AddHandler(http::Ctx& ctx) {
  AddBotTypeDto body;
  if (util::Error err = route::BodyParser(ctx, &body)) return route::SendError(ctx, err);
  if (util::Error err = validator::ValidateStruct(body)) return route::SendError(ctx, err);
  // The parsed body moves into the function, which then owns it and does not depend on this
  // handler's frame.
  ctx.Offload([body = std::move(body)](http::Ctx& c) {
    return route::WithStore(c, [&](database::DataBase& db) {
      model::BotType bot_type{sonyflake::NextStrId(), body.Name, body.Active};
      // An empty id means that no identifier could be issued; stopping here keeps a record without
      // an id out of the table.
      if (bot_type.Id.empty()) return route::SendError(c, route::NoIdGenerator());
      if (util::Error err = db.AddBotType(bot_type)) return route::SendError(c, err);
      // Counted after the insert has succeeded, so failed attempts do not raise the counter.
      admin::CountBotTypeAdded();
      return resp::SendJson(c, resp::Ok("true"));
    });
  });
  return {};
}

util::Error DeleteHandler(http::Ctx& ctx) {
  ctx.Offload([](http::Ctx& c) {
    // Read inside the offloaded function from its own context, so nothing has to be captured.
    std::string id = route::Query(c.RawQuery(), "id");
    return route::WithStore(c, [&](database::DataBase& db) {
      if (util::Error err = db.DeleteBotTypeById(id)) return route::SendError(c, err);
      return resp::SendJson(c, resp::Ok("true"));
    });
  });
  return {};
}

}  // namespace

// The group is made once and passed to each registration, so the three paths share the /type
// prefix.
void SetupBotType(const http::Router& group) {
  http::Router type = group.Group("/type");
  getBotTypeList(type);
  addBotType(type);
  DeleteBotTypeById(type);
}

void getBotTypeList(const http::Router& group) { group.Get("/list", ListHandler); }
void addBotType(const http::Router& group) { group.Post("/add", AddHandler); }
void DeleteBotTypeById(const http::Router& group) { group.Delete("/del", DeleteHandler); }

}  // namespace bottype
