#include "http/connection.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>

#include "http/app.h"
#include "http/read_failure.h"
#include "http/response.h"

#include <strings.h>

#include <algorithm>

namespace http {
namespace asio = boost::asio;
namespace bhttp = boost::beast::http;
using boost::system::error_code;

namespace {

// Bytes read and dropped after a failed request before the connection is closed anyway.
constexpr size_t kDrainLimit = 2 * kBodyLimit;
// The size of the first read of a request.
constexpr size_t kFirstRead = 1024;
// The buffer that drains what a client still sends after a failed request.
constexpr size_t kDrainSize = 16384;
// How long a new connection may stay silent before a shutdown treats it as idle.
constexpr std::chrono::milliseconds kNewConnectionGrace{500};
// How long a streamed answer waits for a client that reads none of it before giving up on
// it, and how long once the server is stopping.
constexpr std::chrono::seconds kStreamStall{60};
constexpr std::chrono::seconds kStreamStallStopping{2};
constexpr std::string_view kChunkEnd = "\r\n";

}  // namespace

Connection::Connection(Server& server, Server::Shard& shard, asio::ip::tcp::socket socket)
    : server_(server),
      shard_(shard),
      socket_(std::move(socket)),
      timer_(shard.ioc),
      observer_(server.app().GetSettings().observer.get()) {}

void Connection::ObserveStart() {
  if (observer_ == nullptr) return;
  observing_ = true;
  request_start_ = std::chrono::steady_clock::now();
  observer_->Started();
}

void Connection::ObserveEnd() {
  if (!observing_) return;
  observing_ = false;
  RequestRecord record;
  record.route = ctx_.Route();
  record.method = ctx_.Method();
  record.status = ctx_.StatusCode();
  record.envelope_code = ctx_.EnvelopeCode();
  record.duration = std::chrono::steady_clock::now() - request_start_;
  observer_->Finished(record);
}

void Connection::Start() {
  server_.Opened(shard_, this);
  ctx_.SetBodySink(this);
  ReadHeader();
}

void Connection::Close() {
  if (closed_) return;
  closed_ = true;
  error_code ec;
  socket_.close(ec);
  timer_.cancel();
  server_.Closed(shard_, this);
}

bool Connection::Idle() const {
  if (!idle_ || InputPending()) return false;
  return served_ || std::chrono::steady_clock::now() - opened_at_ > kNewConnectionGrace;
}

void Connection::CloseIdle() {
  error_code ec;
  socket_.cancel(ec);
}

bool Connection::InputPending() const {
  // A request that has arrived but not been read yet is in flight, not idle: closing now
  // would reset the connection under it.
  error_code ec;
  return socket_.available(ec) > 0 && !ec;
}

void Connection::ReadHeader() {
  if (served_ && server_.Stopping() && !InputPending()) {
    Close();
    return;
  }
  // An idle connection holds little: the last request goes (and the read buffer, while
  // it holds nothing, see WaitForHead).
  ctx_.Reset(Ctx::Request());
  parser_.emplace();
  parser_->header_limit(static_cast<std::uint32_t>(kHeaderLimit));
  parser_->body_limit(kBodyLimit);
  ClearReadDeadline();
  WaitForHead();
}

void Connection::WaitForHead() {
  // Beast applies its header limit to the request line and to the fields separately; the
  // request line and headers together must fit in 4096 bytes, so the end of the head is
  // looked for here first. A bare "\n\n" also ends the search: the parser then reports
  // the malformed line ending.
  auto data = buffer_.data();
  std::string_view view(static_cast<const char*>(data.data()), data.size());
  std::string_view window = view.substr(0, std::min(view.size(), kHeaderLimit));
  if (window.find("\r\n\r\n") != std::string_view::npos ||
      window.find("\n\n") != std::string_view::npos) {
    idle_ = false;
    bhttp::async_read_header(
        socket_, buffer_, *parser_,
        [self = shared_from_this()](error_code ec, size_t) { self->OnHeader(ec); });
    return;
  }
  if (view.size() >= kHeaderLimit) {
    idle_ = false;
    OnReadError(bhttp::error::header_limit);
    return;
  }
  idle_ = view.empty();
  // The head's time runs from its first byte; a connection idle between requests waits
  // without a limit.
  if (!idle_ && deadline_ == std::chrono::steady_clock::time_point::max() &&
      ReadTimeout().count() > 0) {
    SetReadDeadline(std::chrono::steady_clock::now() + ReadTimeout());
  }
  if (idle_) {
    // Nothing is buffered: the connection waits for its next bytes without a buffer and
    // takes one when they come, so that connections idle between requests hold less.
    buffer_.shrink_to_fit();
    socket_.async_wait(asio::ip::tcp::socket::wait_read,
                       [self = shared_from_this()](error_code ec) {
                         if (ec) return self->Close();
                         // The first read of a request asks for little: most are short.
                         self->ReadHeadBytes(kFirstRead);
                       });
    return;
  }
  // Later reads of the same head fill the buffer's room first (a head that trickles in
  // keeps a small buffer) and then ask for the rest of the limit.
  size_t room = buffer_.capacity() - buffer_.size();
  ReadHeadBytes(std::min(room > 0 ? room : kHeaderLimit, kHeaderLimit - view.size()));
}

void Connection::ReadHeadBytes(size_t want) {
  socket_.async_read_some(buffer_.prepare(want),
                          [self = shared_from_this()](error_code ec, size_t n) {
                            if (self->timed_out_) return self->AnswerUnreadable(ReadTimedOut());
                            if (ec) return self->Close();
                            self->buffer_.commit(n);
                            self->WaitForHead();
                          });
}

void Connection::OnHeader(error_code ec) {
  if (timed_out_) return AnswerUnreadable(ReadTimedOut());
  if (ec) return OnReadError(ec);
  ClearReadDeadline();
  if (util::Error err = CheckTransferCoding(*parser_)) return AnswerUnreadable(err);
  if (parser_->is_done()) return Process();
  auto expect = parser_->get()[bhttp::field::expect];
  if (expect.size() == 12 && strncasecmp(expect.data(), "100-continue", 12) == 0) {
    static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    asio::async_write(socket_, asio::buffer(kContinue.data(), kContinue.size()),
                      [self = shared_from_this()](error_code e, size_t) {
                        if (e) return self->Close();
                        self->ReadBody();
                      });
    return;
  }
  ReadBody();
}

void Connection::ReadBody() {
  // Each part read restarts the body's time limit; a body already in the buffer whole
  // needs no timer.
  auto length = parser_->content_length();
  bool buffered = length && buffer_.size() >= *length;
  if (!buffered && ReadTimeout().count() > 0) {
    SetReadDeadline(std::chrono::steady_clock::now() + ReadTimeout());
  }
  parser_->eager(true);
  bhttp::async_read_some(
      socket_, buffer_, *parser_,
      [self = shared_from_this()](error_code e, size_t) { self->OnBodyPart(e); });
}

void Connection::OnBodyPart(error_code ec) {
  if (timed_out_) return AnswerUnreadable(ReadTimedOut());
  if (ec) return OnReadError(ec);
  if (!parser_->is_done()) return ReadBody();
  ClearReadDeadline();
  Process();
}

void Connection::OnReadError(error_code ec) {
  util::Error err = ReadFailure(ec);
  // No answer when the client went away (or the server closed an idle connection).
  if (!err) return Close();
  AnswerUnreadable(err);
}

void Connection::AnswerUnreadable(const util::Error& err) {
  ClearReadDeadline();
  ctx_.Reset(Ctx::Request());
  ObserveStart();
  server_.app().DispatchError(ctx_, err);
  head_ = false;
  linger_ = true;
  close_after_ = true;
  keep_alive_header_ = false;
  Respond();
}

std::chrono::seconds Connection::ReadTimeout() const {
  return server_.app().GetSettings().read_timeout;
}

void Connection::SetReadDeadline(std::chrono::steady_clock::time_point at) {
  deadline_ = at;
  // A pending wait that ends no later than `at` re-arms itself for the rest.
  if (timer_armed_ && timer_.expiry() <= at) return;
  timer_armed_ = true;
  timer_.expires_at(at);
  timer_.async_wait([self = shared_from_this()](error_code ec) { self->OnDeadline(ec); });
}

void Connection::OnDeadline(error_code ec) {
  if (ec == asio::error::operation_aborted) return;  // closed, lingering or re-armed
  timer_armed_ = false;
  if (closed_ || linger_ || deadline_ == std::chrono::steady_clock::time_point::max()) return;
  if (std::chrono::steady_clock::now() < deadline_) return SetReadDeadline(deadline_);
  // The read waiting for bytes ends with operation_aborted; its handler answers 408.
  timed_out_ = true;
  error_code ignored;
  socket_.cancel(ignored);
}

void Connection::Process() {
  ctx_.Reset(parser_->release());
  head_ = ctx_.Method() == "HEAD";
  close_after_ = !ctx_.Req().keep_alive();
  keep_alive_header_ = !close_after_ && ctx_.Req().version() < 11;
  ObserveStart();
  // The connection stays alive through pending_ until the answer is complete; the callback
  // itself holds only this pointer, small enough for std::function to keep without an
  // allocation.
  pending_ = shared_from_this();
  server_.app().Dispatch(ctx_, &shard_.ioc, [this] {
    asio::dispatch(shard_.ioc, [self = std::move(pending_)] { self->Respond(); });
  });
}

void Connection::Respond() {
  ObserveEnd();
  if (closed_) return;
  if (ctx_.HeadSent()) return FinishStream();
  if (server_.Stopping()) close_after_ = true;
  ResponseOptions options;
  options.server_header = server_.app().GetSettings().server_header;
  options.head = head_;
  options.close = close_after_;
  options.keep_alive_header = keep_alive_header_;
  bool body_apart = SerializeResponse(ctx_, options, &out_);
  auto done = [self = shared_from_this()](error_code ec, size_t) { self->OnWritten(ec); };
  if (body_apart) {
    const std::string& body = ctx_.ResponseBody();
    std::array<asio::const_buffer, 2> parts{asio::buffer(out_), asio::buffer(body)};
    asio::async_write(socket_, parts, std::move(done));
  } else {
    asio::async_write(socket_, asio::buffer(out_), std::move(done));
  }
}

void Connection::OnWritten(error_code ec) {
  if (ec) return Close();
  served_ = true;
  if (linger_) return Linger();  // the request failed before it was read whole
  if (close_after_) {
    error_code ignored;
    socket_.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
    return Close();
  }
  ReadHeader();
}

void Connection::Linger() {
  idle_ = true;
  error_code ignored;
  socket_.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
  timer_.expires_after(std::chrono::seconds(2));
  timer_.async_wait([self = shared_from_this()](error_code ec) {
    if (!ec) self->Close();
  });
  DrainSome();
}

void Connection::DrainSome() {
  // What is drained is dropped, so every lingering connection of the io thread reads into
  // the thread's one buffer: many connections ended at once (by the read time limit, say)
  // cost no buffer each.
  if (shard_.drain.empty()) shard_.drain.resize(kDrainSize);
  socket_.async_read_some(asio::buffer(shard_.drain),
                          [self = shared_from_this()](error_code ec, size_t n) {
                            self->drained_ += n;
                            if (ec || self->drained_ > kDrainLimit) return self->Close();
                            self->DrainSome();
                          });
}

util::Error Connection::Flush(Ctx& ctx) {
  coro::Fiber* fiber = coro::Current();
  if (fiber == nullptr || &fiber->ioc != &shard_.ioc) return {};
  if (stream_failed_ || closed_) return util::Error::Make("connection closed");
  stream_prefix_.clear();
  stream_data_.clear();
  if (!ctx.HeadSent()) {
    ResponseOptions options;
    options.server_header = server_.app().GetSettings().server_header;
    options.stream_head = true;
    // An HTTP/1.0 client knows no chunks: its body ends with the connection.
    options.close = close_after_ || ctx.Req().version() < 11;
    options.keep_alive_header = false;
    close_after_ = options.close;
    stream_chunked_ = !options.close;
    SerializeResponse(ctx, options, &stream_prefix_);
    ctx.MarkHeadSent();
  }
  std::string& body = ctx.ResponseBody();
  if (!head_ && !body.empty()) {
    if (stream_chunked_) AppendChunkHeader(&stream_prefix_, body.size());
    std::swap(stream_data_, body);
    if (stream_chunked_) stream_data_.append(kChunkEnd);
  }
  body.clear();
  if (stream_prefix_.empty() && stream_data_.empty()) return {};
  if (!WriteStreamPiece(*fiber)) return util::Error::Make("connection closed");
  return {};
}

bool Connection::WriteStreamPiece(coro::Fiber& fiber) {
  // The write runs while the coroutine waits on a tick of 100 ms: each tick checks how long
  // the client has taken nothing; the end of the write cuts the current tick short.
  bool writing = true;
  asio::steady_timer tick(shard_.ioc);
  std::array<asio::const_buffer, 2> parts{asio::buffer(stream_prefix_), asio::buffer(stream_data_)};
  asio::async_write(socket_, parts,
                    [self = shared_from_this(), &writing, &tick](error_code ec, size_t) {
                      writing = false;
                      self->stream_failed_ = self->stream_failed_ || ec;
                      tick.cancel();
                    });
  const auto started = std::chrono::steady_clock::now();
  bool closing = false;
  while (writing) {
    tick.expires_after(std::chrono::milliseconds(100));
    coro::Suspend(fiber, [&tick](auto handler) {
      tick.async_wait([h = std::move(handler)](error_code) mutable { std::move(h)(); });
    });
    if (!writing || closing) continue;
    const auto waited = std::chrono::steady_clock::now() - started;
    if (waited > kStreamStall || (server_.Stopping() && waited > kStreamStallStopping)) {
      // Closing the socket ends the write (operation_aborted), which ends the wait.
      closing = true;
      Close();
    }
  }
  return !stream_failed_;
}

void Connection::FinishStream() {
  // Nothing is in flight any more: the handler waited for the last piece.
  std::string().swap(stream_data_);
  if (ctx_.StreamBroken() || stream_failed_) {
    // The handler failed after the head went out: the answer ends without its last chunk.
    Close();
    return;
  }
  out_.clear();
  std::string_view tail;
  const std::string& body = ctx_.ResponseBody();
  if (!head_ && stream_chunked_) {
    if (!body.empty()) AppendChunkHeader(&out_, body.size());
    tail = body.empty() ? kLastChunk : "\r\n0\r\n\r\n";
  }
  std::string_view data = head_ ? std::string_view() : std::string_view(body);
  std::array<asio::const_buffer, 3> parts{asio::buffer(out_),
                                          asio::buffer(data.data(), data.size()),
                                          asio::buffer(tail.data(), tail.size())};
  asio::async_write(socket_, parts,
                    [self = shared_from_this()](error_code ec, size_t) { self->OnWritten(ec); });
}

}  // namespace http
