/*
 * Matches a presented token to a configured device. Readers copy the shared pointer under the lock
 * and compare outside it, so a reload never waits for comparisons and a replaced list lives until
 * its last reader is done.
 */
#include "auth/devices.h"

namespace auth {

bool SameBytes(std::string_view expected, std::string_view presented) {
  // A length mismatch sets diff at once, yet the loop still runs over all of expected; volatile
  // keeps the compiler from cutting it short.
  volatile unsigned char diff = expected.size() == presented.size() ? 0 : 1;
  for (size_t i = 0; i < expected.size(); ++i) {
    unsigned char p = i < presented.size() ? static_cast<unsigned char>(presented[i]) : 0;
    diff = diff | (static_cast<unsigned char>(expected[i]) ^ p);
  }
  return diff == 0;
}

void DeviceSet::Set(std::vector<config::DeviceCredential> devices) {
  auto fresh = std::make_shared<const std::vector<config::DeviceCredential>>(std::move(devices));
  std::lock_guard lock(mu_);
  devices_ = std::move(fresh);
}

bool DeviceSet::Enabled() const {
  std::lock_guard lock(mu_);
  return devices_ && !devices_->empty();
}

std::optional<std::string> DeviceSet::DeviceOf(std::string_view presented) const {
  std::shared_ptr<const std::vector<config::DeviceCredential>> devices;
  {
    std::lock_guard lock(mu_);
    devices = devices_;
  }
  if (!devices || presented.empty()) return std::nullopt;
  const config::DeviceCredential* match = nullptr;
  for (const config::DeviceCredential& d : *devices) {
    // No early exit; with duplicate tokens the last entry wins.
    if (SameBytes(d.Token, presented)) match = &d;
  }
  if (!match) return std::nullopt;
  return match->Id;
}

}  // namespace auth
