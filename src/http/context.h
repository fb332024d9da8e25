// Ctx: the request context handed to every step and handler. It holds the parsed request
// (method, path as sent, query, headers, body) and the answer being built (status,
// headers, body). It lives for one request; views into the request stay valid until the
// handler (or its offloaded continuation) returns.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "util/error.h"

namespace http {

class Ctx;
using Handler = std::function<util::Error(Ctx&)>;

// Where the pieces of a streamed answer go: the server's connection, set for each request.
class BodySink {
 public:
  virtual ~BodySink() = default;
  // Sends the head (on the first call) and what ctx's body holds, and leaves the body empty,
  // suspending the caller's coroutine until the client took it. Fails when the connection
  // is gone. Does nothing (the body keeps growing) outside a coroutine, which could not
  // wait without stalling its io thread.
  virtual util::Error Flush(Ctx& ctx) = 0;
};

class Ctx {
 public:
  using Request = boost::beast::http::request<boost::beast::http::string_body>;

  Ctx() = default;
  explicit Ctx(Request request) { Reset(std::move(request)); }

  // Replaces the request and clears the answer, for reuse.
  void Reset(Request request);

  // --- the request ---
  const Request& Req() const { return req_; }
  Request& Req() { return req_; }
  std::string_view Method() const { return req_.method_string(); }
  // The path as sent, without the query.
  std::string_view Path() const { return path_; }
  // The query text after "?", empty when none.
  std::string_view RawQuery() const { return query_; }
  // A request header (name matched without regard to case); empty when absent.
  std::string_view Header(std::string_view name) const;
  std::string_view Body() const { return req_.body(); }
  // The wildcard route's parameter (the path after its prefix), set by the router.
  std::string_view Param() const { return param_; }
  void SetParam(std::string_view p) { param_ = p; }
  // Whose credentials the request carries when an access step limited it to one subject
  // (a device's own token); empty for none.
  std::string_view Subject() const { return subject_; }
  void SetSubject(std::string subject) { subject_ = std::move(subject); }
  // The registered pattern of the route that matched, set by the router; empty if none.
  std::string_view Route() const { return route_; }
  void SetRoute(std::string_view pattern) { route_ = pattern; }

  // --- the answer ---
  int StatusCode() const { return status_; }
  void Status(int code) { status_ = code; }
  // Sets a header, replacing one of the same name (matched without regard to case).
  void SetHeader(std::string_view name, std::string_view value);
  // The answer's header of that name; empty when absent.
  std::string_view ResponseHeader(std::string_view name) const;
  // Adds a value to Vary unless the current value already contains it.
  void AppendVary(std::string_view value);
  std::span<const std::pair<std::string, std::string>> ResponseHeaders() const {
    return {headers_.data(), header_count_};
  }
  void SetBody(std::string body) { body_ = std::move(body); }
  // The code of the envelope the body holds, as the answer's writer tells it; 0 when the
  // body is no envelope (metrics count answers by it).
  int EnvelopeCode() const { return envelope_code_; }
  void SetEnvelopeCode(int code) { envelope_code_ = code; }
  std::string& ResponseBody() { return body_; }
  const std::string& ResponseBody() const { return body_; }

  // --- streamed answers ---
  // Sends the answer so far: on the first call the status and headers (with chunked
  // transfer encoding; headers set later are not sent), then what the body holds, which is
  // emptied. For answers of unknown size: memory is bounded by what the handler writes
  // between two calls. Waits (suspended) while the client is slower than the handler.
  // Without a sink (unit tests, fuzzing) or outside an offloaded handler it does nothing
  // and the whole body goes out at the end as usual.
  // After it sent the head, an error the handler returns cannot be answered any more: the
  // connection is closed before the end of the answer, so the client sees it cut short.
  util::Error Flush() { return sink_ ? sink_->Flush(*this) : util::Error(); }
  void SetBodySink(BodySink* sink) { sink_ = sink; }
  // Whether Flush has sent the head (set by the sink).
  bool HeadSent() const { return head_sent_; }
  void MarkHeadSent() { head_sent_ = true; }
  // Marks a streamed answer as failed after its head went out (set by the error handling).
  void BreakStream() { stream_broken_ = true; }
  bool StreamBroken() const { return stream_broken_; }

  // --- flow, used by the router ---
  // Continues the route search after a prefix step; returns what the rest returned.
  util::Error Next() { return next_ ? next_(*this) : util::Error(); }
  void SetNext(Handler next) { next_ = std::move(next); }

  // Runs the rest of the handler's work as a coroutine on the connection's io thread: it
  // may wait (on MySQL, on a slow client), and each wait suspends it while the thread
  // serves other connections. The handler returns right after calling it; the answer is
  // sent when fn returns, and fn's error goes to the error handler as the handler's own
  // would. Without a server (unit tests, fuzzing) fn runs at once, inline.
  void Offload(Handler fn);
  // Set by the server: how Offload starts the coroutine; empty means run inline.
  void SetOffloader(std::function<void(Handler)> offloader) { offloader_ = std::move(offloader); }
  bool Offloaded() const { return offloaded_; }
  // Inline Offload stores its result here for the router to pick up.
  util::Error TakeInlineResult() { return std::exchange(inline_result_, util::Error()); }

 private:
  Request req_;
  std::string_view path_;
  std::string_view query_;
  std::string_view param_;
  std::string_view route_;
  std::string subject_;
  int status_ = 200;
  int envelope_code_ = 0;
  // The answer's headers are the first header_count_ entries; the entries behind them are
  // kept from earlier requests so that their storage is reused.
  std::vector<std::pair<std::string, std::string>> headers_;
  size_t header_count_ = 0;
  std::string body_;
  Handler next_;
  std::function<void(Handler)> offloader_;
  bool offloaded_ = false;
  util::Error inline_result_;
  BodySink* sink_ = nullptr;
  bool head_sent_ = false;
  bool stream_broken_ = false;
};

}  // namespace http
