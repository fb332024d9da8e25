/*
 * Accepts local connections, decodes the write requests that arrive on them and sends back an
 * answer for each once its store ends. A Peer reads without waiting for its stores, so answers may
 * leave in another order than the requests came and are matched by id. Accepting, reading and
 * writing all run on the hub's one io thread, which is why Peer's buffers and flags need no lock.
 * Only the counts of peers and stores are shared with the thread that calls Stop, under mu_.
 */
#include "shared_write/hub.h"

#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#include "coro/fiber.h"
#include "logging/logger.h"

namespace shared_write {
namespace {
namespace asio = boost::asio;
using Socket = asio::local::stream_protocol::socket;
using boost::system::error_code;

// Whether the process at the other end runs as this one's user.
bool SameUser(Socket& socket) {
  // An abstract socket has no file permissions to keep other users out, so the kernel is asked for
  // the credentials of the connecting process.
  ucred cred{};
  socklen_t len = sizeof cred;
  if (getsockopt(socket.native_handle(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == geteuid();
}
}  // namespace

// One connected worker: its requests, read as they come, and its answers, written in the
// order their writes end. Lives while a read, a write or a store of it is pending.
class Hub::Peer : public std::enable_shared_from_this<Peer> {
 public:
  Peer(Hub& hub, Socket socket) : hub_(hub), socket_(std::move(socket)) {}
  // Handlers and store coroutines hold the peer by shared_ptr, so this runs when the last of them
  // is gone, which may be well after the socket closed.
  ~Peer() { hub_.PeerGone(); }

  void Read() {
    const std::span<char> space = in_.Space();
    socket_.async_read_some(
        asio::buffer(space.data(), space.size()),
        [self = shared_from_this()](const error_code& ec, size_t n) { self->OnRead(ec, n); });
  }

 private:
  void OnRead(const error_code& ec, size_t n) {
    if (ec) return Close();
    // closed_ is tested as well because Serve can only mark a bad frame from inside Arrived; the
    // socket is closed here, once the buffer is no longer being walked.
    if (!in_.Arrived(n, [this](std::string_view body) { Serve(body); }) || closed_) {
      return Close();
    }
    Read();
  }

  void Serve(std::string_view body) {
    // Frames behind a malformed one in the same read are dropped.
    if (closed_) return;
    // The request owns copies of its rows: body points into in_, which Arrived erases before the
    // store need be over.
    auto request = std::make_shared<Request>();
    if (!ReadRequest(body, request.get())) {
      LOG_ERROR("[定位记录] 转交的写入无法解析, 断开该连接");
      closed_ = true;
      return;
    }
    // Counted before the coroutine is spawned, so that Stop cannot miss a store that has yet to
    // begin.
    hub_.StoreBegun();
    coro::Spawn(hub_.ioc_, [self = shared_from_this(), request] {
      Answer answer;
      answer.id = request->id;
      answer.result = self->hub_.store_(*request, &answer.outcomes);
      // The answer carries one outcome per row, whatever the store left in the vector.
      answer.outcomes.resize(request->rows.size());
      AppendAnswer(answer, &self->out_);
      self->Flush();
      self->hub_.StoreEnded();
    });
  }

  void Flush() {
    // One write at a time, or frames could interleave. Answers that finish meanwhile gather in
    // out_ and leave together when the handler calls Flush again; sending_ must stay untouched
    // until then.
    if (writing_ || out_.empty() || closed_) return;
    writing_ = true;
    sending_.swap(out_);
    asio::async_write(socket_, asio::buffer(sending_),
                      [self = shared_from_this()](const error_code& ec, size_t) {
                        self->writing_ = false;
                        self->sending_.clear();
                        if (ec) return self->Close();
                        self->Flush();
                      });
  }

  void Close() {
    closed_ = true;
    error_code ignored;
    socket_.close(ignored);
  }

  Hub& hub_;
  Socket socket_;
  FrameBuffer in_;
  std::string out_;      // answers not yet being written
  std::string sending_;  // answers being written
  bool writing_ = false;
  bool closed_ = false;
};

util::Error StoreRequest(database::DataBase& db, const Request& request,
                         std::vector<database::StoreOutcome>* outcomes) {
  if (request.batch) return db.RecordLocations(request.rows, outcomes);
  outcomes->assign(1, {});
  return db.RecordLocation(request.rows.front(), &outcomes->front());
}

Hub::Hub(Store store) : store_(std::move(store)) {}

util::Error Hub::Start(const std::string& name, Store store, std::unique_ptr<Hub>* out) {
  std::unique_ptr<Hub> hub(new Hub(std::move(store)));
  error_code ec;
  asio::local::stream_protocol::endpoint endpoint(AbstractSocketPath(name));
  hub->acceptor_.open(endpoint.protocol(), ec);
  if (!ec) hub->acceptor_.bind(endpoint, ec);
  if (!ec) hub->acceptor_.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return util::Error::Make("[定位记录] 无法监听写入转交: " + ec.message());
  // Queued before the thread starts: run() would return at once if it found no work.
  hub->Accept();
  hub->thread_ = std::thread([h = hub.get()] { h->ioc_.run(); });
  *out = std::move(hub);
  return {};
}

Hub::~Hub() { Stop(std::chrono::milliseconds(0)); }

void Hub::Accept() {
  acceptor_.async_accept([this](const error_code& ec, Socket socket) {
    if (ec) return;  // closed at Stop
    if (SameUser(socket)) {
      {
        std::lock_guard lock(mu_);
        // Counted before the Peer exists, since its destructor counts down. A refused socket is
        // never counted and closes when the handler returns.
        ++peers_;
      }
      std::make_shared<Peer>(*this, std::move(socket))->Read();
    }
    Accept();
  });
}

void Hub::PeerGone() {
  std::lock_guard lock(mu_);
  if (--peers_ == 0) idle_.notify_all();
}

void Hub::StoreBegun() {
  std::lock_guard lock(mu_);
  ++stores_;
}

void Hub::StoreEnded() {
  std::lock_guard lock(mu_);
  if (--stores_ == 0) idle_.notify_all();
}

void Hub::Stop(std::chrono::milliseconds patience) {
  // Makes a second Stop harmless, such as the destructor's after an explicit one, and covers a hub
  // whose Start failed before it had a thread.
  if (!thread_.joinable()) return;
  asio::post(ioc_, [this] {
    error_code ignored;
    acceptor_.close(ignored);
  });
  {
    std::unique_lock lock(mu_);
    // Patience limits only the wait for the peers; the wait after it has no limit. Both release
    // mu_, which the io thread needs to count down.
    idle_.wait_for(lock, patience, [this] { return peers_ == 0 && stores_ == 0; });
    // A coroutine in the middle of a store cannot be dropped: it holds a connection.
    idle_.wait(lock, [this] { return stores_ == 0; });
  }
  ioc_.stop();
  thread_.join();
}

}  // namespace shared_write
