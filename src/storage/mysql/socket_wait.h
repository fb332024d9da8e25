// The wait of the non-blocking client: until the connection's socket is ready as the client
// asks (MYSQL_WAIT_READ / _WRITE / _EXCEPT) or its timeout passes (MYSQL_WAIT_TIMEOUT).
// In a coroutine the io thread's reactor watches the socket and the coroutine is suspended;
// elsewhere (start-up, table synchronisation, retention, the failover probes, other
// background threads, which have nothing else to do meanwhile) the thread blocks in poll().
//
// The socket stays registered with the io thread that waited on it last, also while its
// connection is idle in the pool, so that the next wait on that thread costs no system
// call to register it again. An io_context that ends takes the registrations of its
// reactor out first (an Asio service of its own), whoever holds their connections then.
#pragma once

#include <memory>
#include <optional>

#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

namespace mysqlds {

struct Registrations;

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
  // at any time, as it does when the connection fails.
  void Detach();
  // The io_context whose reactor watched the socket last (null when none): the pool lends
  // a connection to a borrower of that io thread first. Its registration may have ended.
  const boost::asio::io_context* RegisteredWith() const { return ioc_; }

 private:
  friend class RegistrationsService;
  int WaitInCoroutine(int fd, int status, unsigned timeout_ms);
  bool Attach(boost::asio::io_context& ioc, int fd);
  // Ends the registration (the lock of registrations_ held, or no registration).
  void Release();

  // The fields below are used by the thread that uses the connection, except descriptor_,
  // which the ending io_context's service releases under the lock of registrations_.
  int fd_ = -1;  // the client's descriptor that the copy was made of
  boost::asio::io_context* ioc_ = nullptr;
  std::shared_ptr<Registrations> registrations_;  // those of ioc_'s reactor
  std::optional<boost::asio::posix::stream_descriptor> descriptor_;
};

}  // namespace mysqlds
