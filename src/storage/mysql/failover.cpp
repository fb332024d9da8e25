#include "storage/mysql/failover.h"

#include <fmt/format.h>

#include "logging/logger.h"
#include "storage/mysql/readiness.h"

namespace mysqlds {

Failover::Failover(std::vector<Pool*> pools)
    : pools_(std::move(pools)),
      ready_(std::make_unique<std::atomic<bool>[]>(pools_.size())),
      probes_(pools_.size()) {
  for (size_t i = 0; i < pools_.size(); ++i) {
    ready_[i].store(true);
    Dsn dsn = pools_[i]->dsn();
    dsn.connect_timeout = dsn.read_timeout = dsn.write_timeout = kProbeTimeoutSeconds;
    probe_dsns_.push_back(std::move(dsn));
  }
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

// Blocking (poll), on the watcher's own thread: a probe waits for one server and nothing else.
Failover::Probed Failover::Probe(size_t index) {
  std::unique_ptr<Connection>& conn = probes_[index];
  if (conn == nullptr || conn->Lost()) {
    conn.reset();
    if (Connection::Open(probe_dsns_[index], &conn)) return Probed::kNoAnswer;
  }
  if (util::Error err = CheckReady(*conn)) {
    bool lost = conn->Lost();
    if (ServerFailed(*conn)) conn.reset();
    return lost ? Probed::kNoAnswer : Probed::kNotReady;
  }
  return Probed::kReady;
}

void Failover::Watch(std::stop_token stop, size_t index) {
  bool answered = true;  // whether the last probe had an answer
  while (!stop.stop_requested()) {
    Probed probed = Probe(index);
    bool ready = probed == Probed::kReady;
    {
      std::lock_guard lock(mu_);
      if (ready_[index].exchange(ready) != ready) {
        if (!ready) {
          util::Error why = util::Error::Make(
              probed == Probed::kNoAnswer ? "no answer within the check's timeout" : "not ready");
          Choose(&why);
        } else {
          Choose(nullptr);
        }
      }
    }
    // Statements in flight on a server that stopped answering would wait for it until the
    // client's read timeout: cut, they fail at once (a read runs again on the server now in
    // use; a write's outcome is unknown, so it is answered with the error). Once per outage.
    if (probed == Probed::kNoAnswer && answered) pools_[index]->Cut();
    answered = probed != Probed::kNoAnswer;
    std::unique_lock lock(watch_mu_);
    wake_.wait_for(lock, stop, kCheckPeriod, [] { return false; });
  }
  probes_[index].reset();
}

void Failover::StartWatch() {
  if (pools_.size() < 2 || !watchers_.empty()) return;
  for (size_t i = 0; i < pools_.size(); ++i) {
    watchers_.emplace_back([this, i](std::stop_token stop) { Watch(stop, i); });
  }
}

void Failover::StopWatch() {
  for (auto& watcher : watchers_) watcher.request_stop();
  for (auto& watcher : watchers_) {
    if (watcher.joinable()) watcher.join();
  }
  watchers_.clear();
}

}  // namespace mysqlds
