/*
 * Deletes expired location rows on one thread that sleeps on a condition variable between runs.
 * Configure and Stop change the limit, the next start time and the stop flag under mu_; Loop reads
 * them under the same lock but lets it go for the run itself. A run fixes its cut-off once, then
 * repeats batches until one comes back short, a stop is seen, the lease is gone or too many
 * batches in a row fail.
 */
#include "retention/runner.h"

#include <unistd.h>

#include <algorithm>
#include <random>

#include <fmt/format.h>

#include "admin/metrics.h"
#include "logging/logger.h"
#include "retention/cutoff.h"

namespace retention {
namespace {

std::string MakeHolder() {
  // The zeroed buffer and the length one short keep the name terminated even if gethostname
  // truncates it.
  char host[256] = {};
  if (gethostname(host, sizeof(host) - 1) != 0) host[0] = '\0';
  std::random_device random;
  return fmt::format("{}:{}:{:08x}", host, getpid(), random());
}

}  // namespace

Runner::Runner(Access access, Timing timing, Clock clock)
    : access_(std::move(access)),
      timing_(timing),
      clock_(std::move(clock)),
      holder_(MakeHolder()) {}

Runner::~Runner() { Stop(); }

void Runner::Configure(int64_t days) {
  if (days <= 0) {
    Stop();
    return;
  }
  std::lock_guard lock(mu_);
  const auto soon = std::chrono::steady_clock::now() + timing_.first_delay;
  if (!thread_.joinable()) {
    days_ = days;
    // An earlier Stop leaves this true, and the new thread would end at once.
    stop_ = false;
    next_run_ = soon;
    thread_ = std::thread([this] { Loop(); });
    return;
  }
  if (days == days_) return;
  days_ = days;
  // With the default delay of 5 s, a run due in an hour moves to 5 s from now, while one due in 2
  // s stays.
  next_run_ = std::min(next_run_, soon);
  wake_.notify_all();
}

void Runner::Stop() {
  {
    std::lock_guard lock(mu_);
    if (!thread_.joinable()) return;
    stop_ = true;
  }
  // The join happens without mu_, which the thread needs in order to see stop_ and finish.
  wake_.notify_all();
  thread_.join();
  thread_ = std::thread();
}

// Its statements block this thread (poll): it has nothing else to do while they run.
void Runner::Loop() {
  std::unique_lock lock(mu_);
  while (!stop_) {
    const auto now = std::chrono::steady_clock::now();
    if (now < next_run_) {
      wake_.wait_until(lock, next_run_);
      continue;
    }
    const int64_t days = days_;
    // Set before the run, so that a Configure call during it can still pull the next run forward.
    next_run_ = now + timing_.interval;
    lock.unlock();
    RunOnce(days);
    lock.lock();
  }
}

void Runner::RunOnce(int64_t days) {
  const std::string cutoff = CutoffText(clock_(), days);
  const auto started = std::chrono::steady_clock::now();
  uint64_t total = 0;
  bool ran = false;
  util::Error err = access_([&](database::DataBase& db) -> util::Error {
    bool taken = false;
    if (util::Error e = db.TakeRetentionLease(holder_, timing_.lease_ttl, &taken)) return e;
    if (!taken) {
      LOG_DEBUG("[retention] 租约由其他进程持有, 本次不删除");
      return {};
    }
    ran = true;
    util::Error e = DeleteAll(db, cutoff, &total);
    // A lease that could not be given up lapses by itself.
    (void)db.ReleaseRetentionLease(holder_);
    return e;
  });
  if (err) LOG_ERRORF("[retention] 删除过期定位记录失败: {}", err.Text());
  if (!ran) return;
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
  LOG_INFOF("[retention] 已删除 {} 条定位记录, 截止时间 {}, 用时 {:.3f} 秒", total, cutoff,
            took.count());
}

util::Error Runner::DeleteAll(database::DataBase& db, const std::string& cutoff, uint64_t* total) {
  int failures = 0;
  for (;;) {
    {
      std::lock_guard lock(mu_);
      if (stop_) return {};
    }
    const auto batch_start = std::chrono::steady_clock::now();
    bool held = false;
    uint64_t deleted = 0;
    util::Error err =
        db.DeleteLocationsBefore(holder_, cutoff, kBatchRows, timing_.lease_ttl, &held, &deleted);
    // With the defaults a 50 ms batch is followed by a 200 ms pause, a 300 ms batch by 600 ms, and
    // a 10 s batch by 15 s (a quarter of the lease) instead of 20 s.
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - batch_start);
    // The pause stays well inside the lease, which the next batch renews.
    const auto pause = std::min<std::chrono::milliseconds>(
        std::max(timing_.min_pause, took * timing_.pause_factor),
        std::chrono::duration_cast<std::chrono::milliseconds>(timing_.lease_ttl) / 4);
    if (err) {
      // With batch_retries at 3, the fourth failure in a row ends the run.
      if (++failures > timing_.batch_retries) return err;
      if (!Pause(pause)) return {};
      continue;
    }
    failures = 0;
    if (!held) return util::Error::Make("租约已失效, 本次删除中止");
    *total += deleted;
    admin::CountLocationRecordsDeleted(deleted);
    if (deleted < kBatchRows) return {};
    if (!Pause(pause)) return {};
  }
}

bool Runner::Pause(std::chrono::milliseconds pause) {
  std::unique_lock lock(mu_);
  // The predicate ignores a wake-up from Configure: a run in progress keeps its pauses and its old
  // cut-off.
  return !wake_.wait_for(lock, pause, [this] { return stop_; });
}

}  // namespace retention
