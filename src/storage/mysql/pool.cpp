/*
 * Lends connections as Lease objects: Acquire takes a live idle one, opens one while a slot is
 * left, or waits on freed_; the end of the Lease gives the connection to Return, which wakes a
 * waiter. The counts and lists change under mu_, while probing, connecting and closing run with
 * the lock dropped, so a slot in open_ is claimed before the slow step and given back if it fails.
 * A Lease keeps a bare pointer to its pool, so the pool must outlive every Lease that holds a
 * connection.
 */
#include "storage/mysql/pool.h"

#include <algorithm>
#include <cstddef>

#include "coro/fiber.h"

namespace mysqlds {
namespace {

// Reports, when it ends, how long a borrower waited for a connection (if it had to).
class WaitClock {
 public:
  explicit WaitClock(storage::Observer* observer) : observer_(observer) {}
  ~WaitClock() {
    if (waiting_) observer_->PoolWaited(std::chrono::steady_clock::now() - since_);
  }
  void Waiting() {
    // A borrower woken in vain calls this again; the first start is kept, so the report covers its
    // whole wait.
    if (observer_ == nullptr || waiting_) return;
    waiting_ = true;
    since_ = std::chrono::steady_clock::now();
  }

 private:
  storage::Observer* observer_;
  bool waiting_ = false;
  std::chrono::steady_clock::time_point since_;
};

}  // namespace

Lease& Lease::operator=(Lease&& other) noexcept {
  if (this != &other) {
    Release();
    pool_ = other.pool_;
    conn_ = std::move(other.conn_);
    other.pool_ = nullptr;
  }
  return *this;
}

Lease::~Lease() { Release(); }

void Lease::Release() {
  // The default move constructor leaves pool_ set in the source with conn_ null, hence both tests.
  if (pool_ != nullptr && conn_ != nullptr) pool_->Return(std::move(conn_));
  pool_ = nullptr;
  conn_.reset();
}

Pool::Pool(Dsn dsn, size_t max_open)
    : dsn_(std::move(dsn)), max_open_(std::max<size_t>(1, max_open)) {}

Pool::~Pool() { Close(); }

util::Error Pool::Acquire(Lease* out) {
  storage::Observer* observer = observer_.get();
  // Declared before the lock and so destroyed after it: the wait is reported with mu_ already
  // released.
  WaitClock clock(observer);
  auto lent = [observer] {
    if (observer != nullptr) observer->ConnectionsInUse(+1);
  };
  auto closed = [observer] {
    if (observer != nullptr) observer->ConnectionsOpen(-1);
  };
  const coro::Fiber* fiber = coro::Current();
  const boost::asio::io_context* here = fiber != nullptr ? &fiber->ioc : nullptr;
  std::unique_lock lock(mu_);
  const unsigned long cuts = cuts_;
  for (;;) {
    if (closed_) return util::Error::Make(kPoolClosed);
    while (!idle_.empty()) {
      std::unique_ptr<Connection> conn = TakeIdleFor(here);
      // Listed before the lock is dropped, so that Cut can reach the connection during the
      // liveness test.
      lent_.insert(conn.get());
      // The liveness test is a system call: made outside the lock.
      lock.unlock();
      if (conn->IdleAlive()) {
        conn->ResetUse();
        lent();
        *out = Lease(this, std::move(conn));
        return {};
      }
      // Closed by the server while idle (a restart, a timeout): drop it and look on.
      lock.lock();
      lent_.erase(conn.get());
      --open_;
      lock.unlock();
      conn.reset();
      closed();
      lock.lock();
      if (closed_) return util::Error::Make(kPoolClosed);
    }
    if (open_ < max_open_) break;
    clock.Waiting();
    freed_.Wait(lock);
    if (cuts_ != cuts) return util::Error::Make(kServerCut);
  }
  // Claimed before unlocking: otherwise two borrowers that both see 7 of 8 slots taken would open
  // a ninth connection.
  ++open_;
  lock.unlock();
  std::unique_ptr<Connection> conn;
  util::Error err = Connection::Open(dsn_, &conn);
  lock.lock();
  if (err) {
    --open_;
    freed_.NotifyOne();
    return err;
  }
  // Close ran during the connect and could not see this connection. The observer has not been told
  // of it yet, so no -1 is reported.
  if (closed_) {
    --open_;
    lock.unlock();
    conn.reset();
    return util::Error::Make(kPoolClosed);
  }
  lent_.insert(conn.get());
  if (observer != nullptr) observer->ConnectionsOpen(+1);
  lent();
  *out = Lease(this, std::move(conn));
  return {};
}

void Pool::Return(std::unique_ptr<Connection> conn) {
  if (observer_) observer_->ConnectionsInUse(-1);
  std::unique_lock lock(mu_);
  lent_.erase(conn.get());
  // The woken borrower needs mu_ to go on, and by then the connection is in idle_ or its slot is
  // free.
  freed_.NotifyOne();
  if (closed_ || conn->Lost()) {
    --open_;
    lock.unlock();
    conn.reset();
    if (observer_) observer_->ConnectionsOpen(-1);
    return;
  }
  idle_.push_back(std::move(conn));
}

void Pool::Close() {
  std::vector<std::unique_ptr<Connection>> idle;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    idle = TakeIdle();
    freed_.NotifyAll();
  }
  if (observer_) observer_->ConnectionsOpen(-static_cast<int>(idle.size()));
  idle.clear();
}

std::unique_ptr<Connection> Pool::TakeIdleFor(const boost::asio::io_context* here) {
  // The most recently returned of the borrower's own io thread, else of none, else any: a
  // connection taken from another io thread moves its socket's registration along.
  size_t pick = idle_.size() - 1;
  for (size_t i = idle_.size(); i-- > 0;) {
    const boost::asio::io_context* registered = idle_[i]->RegisteredWith();
    if (registered == here) {
      pick = i;
      break;
    }
    if (registered == nullptr && idle_[pick]->RegisteredWith() != nullptr) pick = i;
  }
  std::unique_ptr<Connection> conn = std::move(idle_[pick]);
  idle_.erase(idle_.begin() + static_cast<std::ptrdiff_t>(pick));
  return conn;
}

std::vector<std::unique_ptr<Connection>> Pool::TakeIdle() {
  std::vector<std::unique_ptr<Connection>> idle;
  open_ -= idle_.size();
  idle.swap(idle_);
  return idle;
}

void Pool::DropIdle() {
  std::vector<std::unique_ptr<Connection>> idle;
  {
    std::lock_guard lock(mu_);
    idle = TakeIdle();
    freed_.NotifyAll();
  }
  if (observer_) observer_->ConnectionsOpen(-static_cast<int>(idle.size()));
  idle.clear();
}

void Pool::Cut() {
  std::vector<std::unique_ptr<Connection>> idle;
  {
    std::lock_guard lock(mu_);
    // Raised before the waiters wake, since they compare it with the value they saw on entry. Lent
    // connections keep their slots in open_ until Return.
    ++cuts_;
    // A lent connection leaves lent_ under mu_ before it is closed, so each one is open here.
    for (const Connection* conn : lent_) conn->Cut();
    idle = TakeIdle();
    freed_.NotifyAll();
  }
  if (observer_) observer_->ConnectionsOpen(-static_cast<int>(idle.size()));
  idle.clear();
}

size_t Pool::OpenCount() const {
  std::lock_guard lock(mu_);
  return open_;
}

size_t DefaultPoolSize(bool prefork_worker, unsigned processors) {
  // Zero processors would divide by zero. A prefork worker on 8 processors gets 15 and on 200 gets
  // 1 (120 / 200 is 0); a single process gets 8 on one processor and 64 on 32.
  processors = std::max(1u, processors);
  if (prefork_worker) return std::clamp<size_t>(120 / processors, 1, 64);
  return std::clamp<size_t>(4 * processors, 8, 64);
}

}  // namespace mysqlds
