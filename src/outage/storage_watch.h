// The data sources' outages while the service runs: a thread of its own pings them once a
// second and logs at error level when they stop answering and at info level when they
// answer again, one line each way. Readiness asks the same question on demand; this only
// tells the log.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>

#include "util/error.h"

namespace outage {

class StorageWatch {
 public:
  // One round's answer: no error when the data sources answer, the failure when they do not,
  // none when they cannot be asked now (being replaced).
  using Ping = std::function<std::optional<util::Error>()>;
  static constexpr std::chrono::milliseconds kPeriod{1000};

  explicit StorageWatch(Ping ping, std::chrono::milliseconds period = kPeriod);
  ~StorageWatch();  // ends the thread and waits for it
  StorageWatch(const StorageWatch&) = delete;
  StorageWatch& operator=(const StorageWatch&) = delete;

  // Pings while the service serves; paused while it shuts down or starts.
  void SetActive(bool active);

 private:
  void Loop(std::stop_token stop);

  Ping ping_;
  const std::chrono::milliseconds period_;
  std::mutex mu_;
  std::condition_variable_any wake_;
  bool active_ = false;
  bool down_ = false;  // the last answer was a failure (and was logged)
  std::jthread thread_;
};

}  // namespace outage
