// One client connection on its io thread: reads a request with Beast's parser (header
// limit 4096 -> 431, body limit 4 MiB -> 413, other parser failures -> 400, a head or body
// that takes too long -> 408, a transfer coding other than chunked -> 501), hands it to
// the router, writes the answer, and repeats while keep-alive holds. A handler that streams
// its answer (Ctx::Flush) writes it piece by piece from its coroutine on the same thread.
#pragma once

#include <array>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include "coro/fiber.h"
#include "http/context.h"
#include "http/observer.h"
#include "http/server.h"

namespace http {

class Connection : public std::enable_shared_from_this<Connection>, public BodySink {
 public:
  Connection(Server& server, Server::Shard& shard, boost::asio::ip::tcp::socket socket);
  void Start();
  // Closes the socket at once (pending operations end with operation_aborted).
  void Close();
  // Waiting for the next request, or only draining after a failed one. A new connection
  // that has not sent its first request yet counts as idle only after a grace period, so
  // that a shutdown does not drop a request that is on its way.
  bool Idle() const;
  // Ends a connection found idle: its waiting read is cancelled and the read's handler
  // closes it. A read that has already taken the bytes of a request (the reactor reads
  // before the handler runs) completes instead, and that request is served.
  void CloseIdle();
  // A piece of a streamed answer, called in the handler's coroutine.
  util::Error Flush(Ctx& ctx) override;

 private:
  // Whether bytes of a next request wait unread in the socket.
  bool InputPending() const;
  void ReadHeader();
  // Reads until the buffer holds a whole request head (or more than the limit allows).
  void WaitForHead();
  // Reads up to want more bytes of a head into the buffer, then looks for its end again.
  void ReadHeadBytes(size_t want);
  void OnHeader(boost::system::error_code ec);
  void ReadBody();
  void OnBodyPart(boost::system::error_code ec);
  void OnReadError(boost::system::error_code ec);
  // Answers a request that failed before routing (the error handler only), then lingers.
  void AnswerUnreadable(const util::Error& err);

  // The read time limit: the read in progress ends with 408 unless it completes by `at`.
  // One timer serves every deadline; it is armed only when a read has to wait for bytes
  // (a request that arrives whole needs none) and re-arms itself when the deadline moved.
  void SetReadDeadline(std::chrono::steady_clock::time_point at);
  void ClearReadDeadline() { deadline_ = std::chrono::steady_clock::time_point::max(); }
  void OnDeadline(boost::system::error_code ec);
  std::chrono::seconds ReadTimeout() const;
  void Process();
  void Respond();
  void OnWritten(boost::system::error_code ec);
  // After an answer to a request that failed before routing: stop sending, read and drop
  // what the client still sends (so that it receives the answer rather than a reset), then
  // close.
  void Linger();
  void DrainSome();
  // Writes the piece of a streamed answer, suspending fiber until it is out (closing the
  // connection when the client takes none of it for too long); false when writing failed.
  bool WriteStreamPiece(coro::Fiber& fiber);
  // The end of a streamed answer: the last chunk, or a cut when the handler failed.
  void FinishStream();
  // Tells the server's request observer (if any) that a request began / was answered.
  void ObserveStart();
  void ObserveEnd();

  Server& server_;
  Server::Shard& shard_;
  boost::asio::ip::tcp::socket socket_;
  boost::asio::steady_timer timer_;
  boost::beast::flat_buffer buffer_;
  std::optional<boost::beast::http::request_parser<boost::beast::http::string_body>> parser_;
  Ctx ctx_;
  std::shared_ptr<Connection> pending_;  // set while a request is being answered
  std::string out_;
  bool head_ = false;
  bool close_after_ = false;
  bool linger_ = false;
  bool keep_alive_header_ = false;
  bool idle_ = true;
  bool closed_ = false;
  bool served_ = false;  // at least one answer written
  std::chrono::steady_clock::time_point opened_at_ = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point deadline_ = std::chrono::steady_clock::time_point::max();
  bool timer_armed_ = false;  // a wait for deadline_ (or an earlier time) is pending
  bool timed_out_ = false;    // the deadline passed: the cancelled read answers 408
  size_t drained_ = 0;
  // A streamed answer: the piece being written (head or chunk header, then data).
  bool stream_failed_ = false;
  bool stream_chunked_ = false;
  std::string stream_prefix_;
  std::string stream_data_;
  RequestObserver* observer_ = nullptr;
  bool observing_ = false;  // a request was reported started and not yet finished
  std::chrono::steady_clock::time_point request_start_;
};

}  // namespace http
