#include "http/connection.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>

#include "http/app.h"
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
// The size of the first read of a request, and of the read buffer an idle connection keeps.
constexpr size_t kFirstRead = 1024;
// The buffer that drains what a client still sends after a failed request.
constexpr size_t kScratchSize = 16384;
// How long a new connection may stay silent before a shutdown treats it as idle.
constexpr std::chrono::milliseconds kNewConnectionGrace{500};

bool IsParserError(const error_code& ec) {
  return &ec.category() == &bhttp::make_error_code(bhttp::error::bad_method).category();
}

}  // namespace

Connection::Connection(Server& server, Server::Shard& shard, asio::ip::tcp::socket socket)
    : server_(server), shard_(shard), socket_(std::move(socket)), timer_(shard.ioc) {}

void Connection::Start() {
  server_.Opened(shard_, this);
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
  // An idle connection holds little: the last request goes, and a read buffer that grew
  // beyond the size of a first read is given back while it holds nothing.
  ctx_.Reset(Ctx::Request());
  if (buffer_.size() == 0 && buffer_.capacity() > kFirstRead) buffer_.shrink_to_fit();
  parser_.emplace();
  parser_->header_limit(static_cast<std::uint32_t>(kHeaderLimit));
  parser_->body_limit(kBodyLimit);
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
  // The first read of a request asks for little (most requests are short); later reads of
  // the same head ask for the rest of the limit.
  size_t want = view.empty() ? kFirstRead : kHeaderLimit - view.size();
  socket_.async_read_some(buffer_.prepare(want),
                          [self = shared_from_this()](error_code ec, size_t n) {
                            if (ec) return self->Close();
                            self->buffer_.commit(n);
                            self->WaitForHead();
                          });
}

void Connection::OnHeader(error_code ec) {
  if (ec) return OnReadError(ec);
  if (parser_->is_done()) return Process();
  auto read_body = [this] {
    bhttp::async_read(socket_, buffer_, *parser_,
                      [self = shared_from_this()](error_code e, size_t) { self->OnBody(e); });
  };
  auto expect = parser_->get()[bhttp::field::expect];
  if (expect.size() == 12 && strncasecmp(expect.data(), "100-continue", 12) == 0) {
    static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    asio::async_write(socket_, asio::buffer(kContinue.data(), kContinue.size()),
                      [self = shared_from_this(), read_body](error_code e, size_t) {
                        if (e) return self->Close();
                        read_body();
                      });
    return;
  }
  read_body();
}

void Connection::OnBody(error_code ec) {
  if (ec) return OnReadError(ec);
  Process();
}

void Connection::OnReadError(error_code ec) {
  util::Error err;
  if (ec == bhttp::error::header_limit) {
    err = util::Error::Status(431, "Request Header Fields Too Large");
  } else if (ec == bhttp::error::body_limit) {
    err = util::Error::Status(413, "Request Entity Too Large");
  } else if (IsParserError(ec) && ec != bhttp::error::end_of_stream &&
             ec != bhttp::error::partial_message) {
    err = util::Error::Status(400, ec.message());
  } else {
    // The client went away (or the server closed an idle connection).
    Close();
    return;
  }
  ctx_.Reset(Ctx::Request());
  server_.app().DispatchError(ctx_, err);
  head_ = false;
  linger_ = true;
  close_after_ = true;
  keep_alive_header_ = false;
  Respond();
}

void Connection::Process() {
  ctx_.Reset(parser_->release());
  head_ = ctx_.Method() == "HEAD";
  close_after_ = !ctx_.Req().keep_alive();
  keep_alive_header_ = !close_after_ && ctx_.Req().version() < 11;
  // The connection stays alive through pending_ until the answer is complete; the callback
  // itself holds only this pointer, small enough for std::function to keep without an
  // allocation.
  pending_ = shared_from_this();
  server_.app().Dispatch(ctx_, shard_.pool.get(), [this] {
    asio::dispatch(shard_.ioc, [self = std::move(pending_)] { self->Respond(); });
  });
}

void Connection::Respond() {
  if (closed_) return;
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
  if (!scratch_) scratch_ = std::make_unique<char[]>(kScratchSize);
  socket_.async_read_some(asio::buffer(scratch_.get(), kScratchSize),
                          [self = shared_from_this()](error_code ec, size_t n) {
                            self->drained_ += n;
                            if (ec || self->drained_ > kDrainLimit) return self->Close();
                            self->DrainSome();
                          });
}

}  // namespace http
