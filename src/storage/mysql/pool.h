// A bounded pool of connections to one server, made from one connection string: a borrower
// waits while all connections are lent out (a coroutine is suspended meanwhile); a
// connection found dead is replaced by a new one. A borrower on an io thread gets a
// connection that the thread used before where there is one.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "coro/waiter.h"
#include "storage/mysql/connection.h"
#include "storage/mysql/dsn.h"
#include "storage/observer.h"
#include "util/error.h"

namespace mysqlds {

class Pool;

// A borrowed connection; goes back to its pool when destroyed (a lost one is closed).
class Lease {
 public:
  Lease() = default;
  Lease(Lease&& other) noexcept = default;
  Lease& operator=(Lease&& other) noexcept;
  ~Lease();
  Connection* operator->() const { return conn_.get(); }
  Connection& operator*() const { return *conn_; }

 private:
  friend class Pool;
  Lease(Pool* pool, std::unique_ptr<Connection> conn) : pool_(pool), conn_(std::move(conn)) {}
  void Release();
  Pool* pool_ = nullptr;
  std::unique_ptr<Connection> conn_;
};

class Pool {
 public:
  Pool(Dsn dsn, size_t max_open);
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // Borrows an idle connection or opens one while fewer than max_open exist; else waits.
  // Fails with the client's connect error, or when the pool is closed.
  util::Error Acquire(Lease* out);
  // Closes the idle connections and refuses further borrowing; lent connections are closed
  // when they come back. Closing twice does nothing.
  void Close();
  // Closes the idle connections (their server failed); the pool stays open.
  void DropIdle();
  // The server stopped answering: cuts every lent connection (its statement fails as a lost
  // connection), closes the idle ones, and fails the borrowers waiting for a connection with
  // kServerCut (nothing was sent for them). The pool stays open.
  void Cut();

  const Dsn& dsn() const { return dsn_; }
  size_t max_open() const { return max_open_; }
  // Connections that exist now (idle and lent), for tests and measurements.
  size_t OpenCount() const;

 private:
  friend class Lease;
  void Return(std::unique_ptr<Connection> conn);
  // Takes out the idle connection that suits a borrower on io_context here (null for a
  // plain thread); idle_ is not empty (mu_ held).
  std::unique_ptr<Connection> TakeIdleFor(const boost::asio::io_context* here);
  // Takes the idle connections out (mu_ held); the caller closes them without the lock.
  std::vector<std::unique_ptr<Connection>> TakeIdle();

  const Dsn dsn_;
  const size_t max_open_;
  mutable std::mutex mu_;
  coro::WaitList freed_;
  std::vector<std::unique_ptr<Connection>> idle_;
  std::unordered_set<const Connection*> lent_;  // kept while lent, so that Cut reaches them
  size_t open_ = 0;                             // idle + lent + being opened
  unsigned long cuts_ = 0;                      // Cut calls so far
  bool closed_ = false;
  // Told about connections opened, closed, lent, returned and waited for (may be null).
  const std::shared_ptr<storage::Observer> observer_ = storage::CurrentObserver();
};

// The text of the error met by a borrower of a closed pool.
inline constexpr const char* kPoolClosed = "sql: database is closed";
// The text of the error met by a borrower that waited for a connection when the pool was cut.
inline constexpr const char* kServerCut = "MySQL client: the server does not answer";

// The default size of a pool: a prefork worker gets a share of a budget of 120 connections
// per host (one worker per logical processor, and the master keeps one), so a stock
// server's 151 connections suffice; a single process gets four per processor, at most 64.
size_t DefaultPoolSize(bool prefork_worker, unsigned processors);

}  // namespace mysqlds
