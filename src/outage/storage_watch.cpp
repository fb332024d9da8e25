#include "outage/storage_watch.h"

#include "logging/logger.h"

namespace outage {

StorageWatch::StorageWatch(Ping ping, std::chrono::milliseconds period)
    : ping_(std::move(ping)), period_(period) {
  thread_ = std::jthread([this](std::stop_token stop) { Loop(stop); });
}

StorageWatch::~StorageWatch() {
  thread_.request_stop();
  if (thread_.joinable()) thread_.join();
}

void StorageWatch::SetActive(bool active) {
  {
    std::lock_guard lock(mu_);
    active_ = active;
  }
  wake_.notify_all();
}

// The ping blocks this thread (poll): it has nothing else to do while it waits.
void StorageWatch::Loop(std::stop_token stop) {
  while (!stop.stop_requested()) {
    {
      std::unique_lock lock(mu_);
      wake_.wait_for(lock, stop, period_, [] { return false; });
      if (!active_ || stop.stop_requested()) continue;
    }
    std::optional<util::Error> answer = ping_();
    std::lock_guard lock(mu_);
    // A pause that began while the ping ran: the shutdown may be what made it fail.
    if (!answer || !active_) continue;
    if (*answer && !down_) {
      down_ = true;
      LOG_ERRORF("[数据源] 数据源无法访问: {}", answer->Text());
    } else if (!*answer && down_) {
      down_ = false;
      LOG_INFO("[数据源] 数据源已恢复访问");
    }
  }
}

}  // namespace outage
