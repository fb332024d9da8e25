// The answer envelope {"code","data","msg"} and its error value: Response, CodeError,
// CodeErrorResponse, ParseError, and the JSON answer operation that writes one.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "http/context.h"
#include "http/json_writer.h"
#include "util/error.h"

namespace resp {

struct Response {
  int64_t Code = 0;
  // The payload as a ready JSON fragment; absent is written as null.
  std::optional<std::string> Data;
  std::string Msg;
};

// A success answer: code 200, msg "OK".
Response Ok(std::string data_json);

// Writes the envelope with the JSON writer; on success replaces the body, sets
// Content-Type "application/json" and tells ctx the envelope's code. The HTTP status is
// left as it is.
util::Error SendJson(http::Ctx& ctx, const Response& response);

// Writes a success envelope (code 200, msg "OK") whose data write_data produces straight
// into the answer's buffer. When write_data fails (a NaN or infinity), the answer is left
// unchanged and its error is returned.
util::Error SendData(http::Ctx& ctx, const std::function<util::Error(json::Writer&)>& write_data);

// Writes the envelope into out (compact form).
void AppendEnvelope(std::string* out, const Response& response);

}  // namespace resp

namespace errorx {

// The record the API document names as the shape of error answers; written like Response.
struct CodeErrorResponse {
  std::shared_ptr<resp::Response> Response;
};

// An error value that carries an envelope; its text is the envelope's msg.
class CodeError {
 public:
  explicit CodeError(std::shared_ptr<resp::Response> response) : response_(std::move(response)) {}
  const std::string& Error() const { return response_->Msg; }
  const resp::Response& Get() const { return *response_; }
  // A new CodeErrorResponse holding a copy of the envelope (the payload text is shared).
  CodeErrorResponse Resp() const {
    return CodeErrorResponse{std::make_shared<resp::Response>(*response_)};
  }

 private:
  std::shared_ptr<resp::Response> response_;
};

// Any error as a CodeError with code 500, data absent and msg the error's text; no error
// gives none.
std::optional<CodeError> ParseError(const util::Error& err);
// The same for an error that is already a CodeError: code 500 whatever it carried.
CodeError ParseError(const CodeError& err);

}  // namespace errorx

namespace resp {
// The JSON answer of a CodeError: written exactly like its Response.
inline util::Error SendJson(http::Ctx& ctx, const errorx::CodeError& err) {
  return SendJson(ctx, err.Get());
}
}  // namespace resp
