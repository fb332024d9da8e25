// Device credentials: each configured device's own token ([Auth] Devices), which lets a
// request post that device's reports and nothing else. The set is replaced as a whole on a
// reload and read by every request; tokens are compared in constant time and never logged.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "startup/conf.h"

namespace auth {

class DeviceSet {
 public:
  void Set(std::vector<config::DeviceCredential> devices);
  bool Enabled() const;
  // The id of the device whose token presented is; every token is compared in full.
  std::optional<std::string> DeviceOf(std::string_view presented) const;

 private:
  mutable std::mutex mu_;
  std::shared_ptr<const std::vector<config::DeviceCredential>> devices_;
};

// Equal in time that depends only on the length of expected.
bool SameBytes(std::string_view expected, std::string_view presented);

}  // namespace auth
