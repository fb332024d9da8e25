// The answer envelope {"code","data","msg"} and its error value: Response, CodeError,
// CodeErrorResponse, ParseError, and the JSON answer operation that writes one.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "http/context.h"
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

// Writes the envelope with the JSON writer; on success replaces the body and sets
// Content-Type "application/json". The HTTP status is left as it is.
util::Error SendJson(http::Ctx& ctx, const Response& response);

// Writes the envelope into out (compact form).
void AppendEnvelope(std::string* out, const Response& response);

}  // namespace resp

namespace errorx {

// An error value that carries an envelope; its text is the envelope's msg.
class CodeError {
 public:
  explicit CodeError(std::shared_ptr<resp::Response> response) : response_(std::move(response)) {}
  const std::string& Error() const { return response_->Msg; }
  const resp::Response& Get() const { return *response_; }
 private:
  std::shared_ptr<resp::Response> response_;
};

// Any error as a CodeError with code 500, data absent and msg the error's text; no error
// gives none.
std::optional<CodeError> ParseError(const util::Error& err);

}  // namespace errorx
