// The wait of the non-blocking client: until the connection's socket is ready as the client
// asks (MYSQL_WAIT_READ / _WRITE / _EXCEPT) or its timeout passes (MYSQL_WAIT_TIMEOUT).
// In a coroutine the io thread's reactor watches the socket and the coroutine is suspended;
// elsewhere (start-up, table synchronisation, retention, the failover probes, other
// background threads, which have nothing else to do meanwhile) the thread blocks in poll().
#pragma once

#include <optional>

#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

namespace mysqlds {

class SocketWait {
 public:
  SocketWait() = default;
  ~SocketWait() { Detach(); }
  SocketWait(const SocketWait&) = delete;
  SocketWait& operator=(const SocketWait&) = delete;

  // Returns the MYSQL_WAIT_* events that happened, for the client's _cont call.
  int Wait(int fd, int status, unsigned timeout_ms);
  // Takes the socket out of the reactor it was registered with. The reactor watches a
  // copy of the client's descriptor (closed here), so that the client may close its own
  // at any time, as it does when the connection fails. Done when the connection goes back
  // to its pool and when it closes.
  void Detach();

 private:
  int WaitInCoroutine(int fd, int status, unsigned timeout_ms);

  int fd_ = -1;  // the client's descriptor that the copy was made of
  boost::asio::io_context* ioc_ = nullptr;
  std::optional<boost::asio::posix::stream_descriptor> descriptor_;
};

}  // namespace mysqlds
