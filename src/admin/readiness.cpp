/*
 * Decides whether the service may be sent requests, going from the cheapest reason to refuse to
 * the costliest: draining, no probe yet, storage being changed, and at last the probe itself. The
 * first that applies is returned as the error.
 */
#include "admin/readiness.h"

#include <fmt/format.h>

namespace admin {

void Readiness::SetProbe(Probe probe) {
  std::lock_guard lock(mu_);
  probe_ = std::make_shared<Probe>(std::move(probe));
}

util::Error Readiness::Check() const {
  if (Draining()) return util::Error::Make("draining");
  std::shared_ptr<Probe> probe;
  {
    std::lock_guard lock(mu_);
    // Copying the pointer keeps this probe alive if SetProbe replaces it meanwhile, and lets it
    // run without holding mu_.
    probe = probe_;
  }
  if (!probe || !*probe) return util::Error::Make("starting");
  // Shared, so checks can run side by side, and kept until the return, so StorageChange waits for
  // a running probe. Trying instead of waiting lets a check answer at once during a reload.
  std::shared_lock storage(storage_mu_, std::try_to_lock);
  if (!storage.owns_lock()) return util::Error::Make("reloading");
  auto start = std::chrono::steady_clock::now();
  util::Error err = (*probe)();
  if (err) return err;
  auto took = std::chrono::steady_clock::now() - start;
  if (took > kPingLimit) {
    return util::Error::Make(
        fmt::format("data source answered after {} ms",
                    std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
  }
  // A drain may have begun while the probe ran.
  if (Draining()) return util::Error::Make("draining");
  return {};
}

}  // namespace admin
