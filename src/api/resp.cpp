/*
 * Builds the JSON envelope around a payload in two ways: from a finished Response, whose Data is
 * pasted in as ready JSON, or by letting a callback write the payload between the code and msg
 * members. Both ways put the envelope's code on the context besides the body. The error
 * conversions at the end turn an error's text into a Response with code 500.
 */
#include "api/resp.h"

#include <algorithm>

#include "http/json_writer.h"

namespace resp {

Response Ok(std::string data_json) { return Response{200, std::move(data_json), "OK"}; }

void AppendEnvelope(std::string* out, const Response& response) {
  json::Writer w(out);
  w.BeginObject();
  w.Key("code");
  w.Int(response.Code);
  w.Key("data");
  if (response.Data) {
    w.Raw(*response.Data);
  } else {
    w.Null();
  }
  w.Key("msg");
  w.String(response.Msg);
  w.EndObject();
}

util::Error SendJson(http::Ctx& ctx, const Response& response) {
  // Written in place: the body's storage is reused from the connection's earlier answers.
  std::string& body = ctx.ResponseBody();
  body.clear();
  // The fixed text with a three-digit code takes 29 bytes, so 32 covers it; 4 is the length of
  // null. Escapes in msg can exceed the estimate, which costs only a reallocation.
  body.reserve(32 + response.Msg.size() + (response.Data ? response.Data->size() : 4));
  AppendEnvelope(&body, response);
  ctx.SetHeader("Content-Type", "application/json");
  // Clamped before narrowing to int: 70000 is reported as 65535 and -1 as 0, while the body keeps
  // the original number.
  ctx.SetEnvelopeCode(static_cast<int>(std::clamp<int64_t>(response.Code, 0, 65535)));
  return {};
}

util::Error SendData(http::Ctx& ctx, const std::function<util::Error(json::Writer&)>& write_data) {
  std::string body;
  json::Writer w(&body);
  w.BeginObject();
  w.Key("code");
  w.Int(200);
  w.Key("data");
  if (util::Error err = write_data(w)) return err;
  // The writer keeps its own failure, so a callback that returns no error still cannot send a
  // broken payload.
  if (w.Failure()) return w.Failure();
  w.Key("msg");
  w.String("OK");
  w.EndObject();
  ctx.SetBody(std::move(body));
  ctx.SetHeader("Content-Type", "application/json");
  ctx.SetEnvelopeCode(200);
  return {};
}

}  // namespace resp

namespace errorx {

std::optional<CodeError> ParseError(const util::Error& err) {
  if (!err) return std::nullopt;
  return CodeError(std::make_shared<resp::Response>(resp::Response{500, std::nullopt, err.Text()}));
}

CodeError ParseError(const CodeError& err) {
  return CodeError(
      std::make_shared<resp::Response>(resp::Response{500, std::nullopt, err.Error()}));
}

}  // namespace errorx
