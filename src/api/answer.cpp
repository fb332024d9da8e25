/*
 * Turns errors and results into the envelope answers of the endpoints. An error that has been
 * answered is no longer passed on: the helpers return the outcome of writing the answer, so a
 * handler can return their result directly.
 */
#include "api/answer.h"

#include "api/resp.h"

namespace route {

util::Error SendError(http::Ctx& ctx, const util::Error& err) {
  std::optional<errorx::CodeError> code_error = errorx::ParseError(err);
  // When ParseError yields no code error, nothing is written and success is returned.
  if (!code_error) return {};
  return resp::SendJson(ctx, code_error->Get());
}

util::Error SendRefusal(http::Ctx& ctx, const util::Error& err) {
  ctx.Status(err.StatusCode());
  resp::Response envelope;
  envelope.Code = err.StatusCode();
  envelope.Msg = err.Text();
  return resp::SendJson(ctx, envelope);
}

util::Error WithStore(http::Ctx& ctx, const std::function<util::Error(database::DataBase&)>& fn) {
  // Tells apart two kinds of error from Exec: if fn never ran, nobody has answered yet and it is
  // done here; if it ran, err is fn's own result, and answering again would overwrite its answer.
  bool ran = false;
  util::Error err = database::Exec([&](database::DataBase& db) {
    ran = true;
    return fn(db);
  });
  if (!ran) return SendError(ctx, err);
  return err;
}

util::Error SendSharedRead(http::Ctx& ctx, database::DataBase& db, std::string_view key,
                           const shared_read::Flights::Read& read) {
  // Written in place: the body's storage is reused from the connection's earlier answers.
  if (util::Error err = db.Flights().Run(key, read, &ctx.ResponseBody())) {
    return SendError(ctx, err);
  }
  ctx.SetHeader("Content-Type", "application/json");
  // Set by hand because this path writes the body directly and does not go through SendJson.
  ctx.SetEnvelopeCode(200);
  return {};
}

util::Error NoIdGenerator() {
  return util::Error::Make("[sonyFlake] id 生成器不可用, 无法生成记录 id");
}

}  // namespace route
