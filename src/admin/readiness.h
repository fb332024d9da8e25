// Readiness of the service for a load balancer: not ready from the moment a shutdown or a
// reload's drain begins until the reload is done, and otherwise as the probe (the data
// sources answer a ping within a second, an identifier generator exists) finds it.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "util/error.h"

namespace admin {

inline constexpr std::chrono::seconds kPingLimit{1};

class Readiness {
 public:
  // The check of the current mode; returns the reason when not ready.
  using Probe = std::function<util::Error()>;

  void SetProbe(Probe probe);
  void SetDraining(bool draining) { draining_.store(draining, std::memory_order_release); }
  bool Draining() const { return draining_.load(std::memory_order_acquire); }

  // No error when ready; otherwise the short reason. A probe that takes longer than the
  // ping limit counts as a failure.
  util::Error Check() const;

  // Held while the data sources are replaced or closed: a probe never pings data sources
  // that go away under it (a check meanwhile answers "reloading").
  std::unique_lock<std::shared_mutex> StorageChange() {
    return std::unique_lock<std::shared_mutex>(storage_mu_);
  }
  // Held while something else pings the data sources; owns no lock while they are being
  // replaced or closed.
  std::shared_lock<std::shared_mutex> TryStorageUse() const {
    return std::shared_lock<std::shared_mutex>(storage_mu_, std::try_to_lock);
  }

 private:
  std::atomic<bool> draining_{false};
  mutable std::mutex mu_;
  std::shared_ptr<Probe> probe_;
  mutable std::shared_mutex storage_mu_;
};

}  // namespace admin
