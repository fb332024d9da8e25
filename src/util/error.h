// Error values: an operation that can fail returns an Error beside its result; an empty
// Error means success. An Error may carry an HTTP status (the server's and router's
// StatusError) so that the global error handler can answer with it.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace util {

class Error {
 public:
  Error() = default;  // success

  // A plain failure with its text.
  static Error Make(std::string text) { return Error(std::move(text), 0); }
  // A StatusError: an HTTP status code and its message (the error's text).
  static Error Status(int code, std::string text) { return Error(std::move(text), code); }

  // True when this is a failure.
  explicit operator bool() const { return state_ != nullptr; }
  bool Ok() const { return state_ == nullptr; }

  // The failure's text; empty on success.
  const std::string& Text() const {
    static const std::string kEmpty;
    return state_ ? state_->text : kEmpty;
  }
  // The HTTP status of a StatusError, 0 for any other error and for success.
  int StatusCode() const { return state_ ? state_->status : 0; }
  bool IsStatusError() const { return StatusCode() != 0; }

 private:
  struct State {
    std::string text;
    int status;
  };
  Error(std::string text, int status)
      : state_(std::make_shared<const State>(State{std::move(text), status})) {}
  std::shared_ptr<const State> state_;
};

}  // namespace util
