#include "storage/mysql/failover.h"

#include <fmt/format.h>

#include "logging/logger.h"
#include "storage/mysql/readiness.h"

namespace mysqlds {

Failover::Failover(std::vector<Pool*> pools)
    : pools_(std::move(pools)),
      ready_(std::make_unique<std::atomic<bool>[]>(pools_.size())),
      probes_(pools_.size()) {
  for (size_t i = 0; i < pools_.size(); ++i) ready_[i].store(true);
  if (observer_) observer_->ServerInUse(0);
}

Failover::~Failover() { StopWatch(); }

void Failover::ReportDown(size_t index, const util::Error& why) {
  {
    std::lock_guard lock(mu_);
    bool was_ready = ready_[index].exchange(false);
    if (was_ready) Choose(&why);
  }
  pools_[index]->DropIdle();
}

size_t Failover::Next(size_t failed) const {
  size_t in_use = InUse();
  if (in_use != failed) return in_use;
  return (failed + 1) % pools_.size();
}

void Failover::Choose(const util::Error* why) {
  size_t old = in_use_.load();
  size_t chosen = old;
  for (size_t i = 0; i < pools_.size(); ++i) {
    if (ready_[i].load()) {
      chosen = i;
      break;
    }
  }
  if (chosen == old) return;
  in_use_.store(chosen);
  if (observer_) observer_->ServerInUse(chosen);
  const std::string& from = pools_[old]->dsn().addr;
  const std::string& to = pools_[chosen]->dsn().addr;
  if (why != nullptr) {
    LOG_ERRORF("[mysql] 数据库 {} 不可用, 改用 {}: {}", from, to, why->Text());
  } else {
    LOG_INFOF("[mysql] 数据库 {} 已就绪, 改用它 (此前使用 {})", to, from);
  }
}

bool Failover::Probe(size_t index) {
  std::unique_ptr<Connection>& conn = probes_[index];
  if (conn == nullptr || conn->Lost()) {
    conn.reset();
    if (Connection::Open(pools_[index]->dsn(), &conn)) return false;
  }
  if (util::Error err = CheckReady(*conn)) {
    if (ServerFailed(*conn)) conn.reset();
    return false;
  }
  return true;
}

void Failover::Watch(std::stop_token stop) {
  while (!stop.stop_requested()) {
    for (size_t i = 0; i < pools_.size() && !stop.stop_requested(); ++i) {
      // The server in use is watched by the requests themselves.
      if (i == InUse() && Ready(i)) continue;
      bool ready = Probe(i);
      std::lock_guard lock(mu_);
      if (ready_[i].exchange(ready) == ready) continue;
      if (!ready) {
        util::Error why = util::Error::Make("not ready");
        Choose(&why);
      } else {
        Choose(nullptr);
      }
    }
    std::unique_lock lock(watch_mu_);
    wake_.wait_for(lock, stop, kCheckPeriod, [] { return false; });
  }
  probes_.clear();
}

void Failover::StartWatch() {
  if (pools_.size() < 2 || watcher_.joinable()) return;
  watcher_ = std::jthread([this](std::stop_token stop) { Watch(stop); });
}

void Failover::StopWatch() {
  if (!watcher_.joinable()) return;
  watcher_.request_stop();
  watcher_.join();
}

}  // namespace mysqlds
