#include "storage/mysql/pool.h"

#include <algorithm>

namespace mysqlds {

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
  if (pool_ != nullptr && conn_ != nullptr) pool_->Return(std::move(conn_));
  pool_ = nullptr;
  conn_.reset();
}

Pool::Pool(Dsn dsn, size_t max_open)
    : dsn_(std::move(dsn)), max_open_(std::max<size_t>(1, max_open)) {}

Pool::~Pool() { Close(); }

util::Error Pool::Acquire(Lease* out) {
  std::unique_lock lock(mu_);
  for (;;) {
    if (closed_) return util::Error::Make(kPoolClosed);
    while (!idle_.empty()) {
      std::unique_ptr<Connection> conn = std::move(idle_.back());
      idle_.pop_back();
      // The liveness test is a system call: made outside the lock.
      lock.unlock();
      if (conn->IdleAlive()) {
        conn->ResetUse();
        *out = Lease(this, std::move(conn));
        return {};
      }
      // Closed by the server while idle (a restart, a timeout): drop it and look on.
      conn.reset();
      lock.lock();
      --open_;
      if (closed_) return util::Error::Make(kPoolClosed);
    }
    if (open_ < max_open_) break;
    freed_.wait(lock);
  }
  ++open_;
  lock.unlock();
  std::unique_ptr<Connection> conn;
  util::Error err = Connection::Open(dsn_, &conn);
  lock.lock();
  if (err) {
    --open_;
    freed_.notify_one();
    return err;
  }
  if (closed_) {
    --open_;
    lock.unlock();
    conn.reset();
    return util::Error::Make(kPoolClosed);
  }
  *out = Lease(this, std::move(conn));
  return {};
}

void Pool::Return(std::unique_ptr<Connection> conn) {
  std::unique_lock lock(mu_);
  if (closed_ || conn->Lost()) {
    --open_;
    lock.unlock();
    freed_.notify_one();
    conn.reset();
    return;
  }
  idle_.push_back(std::move(conn));
  lock.unlock();
  freed_.notify_one();
}

void Pool::Close() {
  std::vector<std::unique_ptr<Connection>> idle;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    open_ -= idle_.size();
    idle.swap(idle_);
  }
  freed_.notify_all();
  idle.clear();
}

void Pool::DropIdle() {
  std::vector<std::unique_ptr<Connection>> idle;
  {
    std::lock_guard lock(mu_);
    open_ -= idle_.size();
    idle.swap(idle_);
  }
  freed_.notify_all();
  idle.clear();
}

size_t Pool::OpenCount() const {
  std::lock_guard lock(mu_);
  return open_;
}

size_t DefaultPoolSize(bool prefork_worker, unsigned processors) {
  processors = std::max(1u, processors);
  if (prefork_worker) return std::clamp<size_t>(120 / processors, 1, 64);
  return std::clamp<size_t>(4 * processors, 8, 64);
}

}  // namespace mysqlds
