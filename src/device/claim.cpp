/*
 * Fills in or checks a report's device in place: with subject "a", an empty id becomes "a", "a"
 * passes unchanged and "b" gives a 403 error that names both.
 */
#include "device/claim.h"

#include <fmt/format.h>

namespace device {

util::Error Claim(std::string_view subject, std::string* device_id) {
  if (subject.empty()) return {};
  if (device_id->empty()) {
    *device_id = std::string(subject);
    return {};
  }
  if (*device_id != subject) {
    return util::Error::Status(
        403, fmt::format("此令牌只能上报设备 {} 的定位, 不能上报设备 {}", subject, *device_id));
  }
  return {};
}

}  // namespace device
