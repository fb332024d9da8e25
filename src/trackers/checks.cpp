/*
 * Turns each failed check into a BadInput error that starts with the member name the caller gave;
 * an empty error means the value passed.
 */
#include "trackers/checks.h"

#include <fmt/format.h>

#include <cmath>

#include "device/device_id.h"
#include "trackers/report.h"
#include "trackers/time_forms.h"

namespace trackers {

util::Error CheckLatitude(double value, std::string_view name) {
  // NaN compares false with both bounds and would pass without isfinite. The bounds themselves,
  // -90 and 90, are accepted.
  if (!std::isfinite(value) || value < -90 || value > 90) {
    return BadInput(fmt::format("{} 超出范围 [-90, 90]", name));
  }
  return {};
}

util::Error CheckLongitude(double value, std::string_view name) {
  if (!std::isfinite(value) || value < -180 || value > 180) {
    return BadInput(fmt::format("{} 超出范围 [-180, 180]", name));
  }
  return {};
}

util::Error CheckFinite(double value, std::string_view name) {
  if (!std::isfinite(value)) return BadInput(fmt::format("{} 不是有限的数", name));
  return {};
}

util::Error CheckReportTime(absl::Time t, absl::Time received, std::string_view name) {
  if (!PlausibleReportTime(t, received)) {
    return BadInput(fmt::format("{} 超出范围 (1970 年之后, 至多比收到时晚一天)", name));
  }
  return {};
}

util::Error CheckDevice(std::string_view device, std::string_view name) {
  // The rules live in CheckDeviceId; its text is kept after the member's name.
  if (util::Error err = device::CheckDeviceId(device)) {
    return BadInput(fmt::format("{}: {}", name, err.Text()));
  }
  return {};
}

}  // namespace trackers
