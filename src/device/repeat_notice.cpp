/*
 * Writes both notices at info level: one gives the sent report's device and location time with the
 * stored record's id, the other only a count.
 */
#include "device/repeat_notice.h"

#include <fmt/format.h>

#include "logging/logger.h"

namespace device {

void LogRepeat(const model::LocationRecord& sent, const model::LocationRecord& stored) {
  LOG_INFO(fmt::format("设备 {} 在 {} 的定位信息已保存为 {}, 重复上报未再保存", sent.DeviceId,
                       sent.LocationTime.String(), stored.Id));
}

void LogBatchRepeats(size_t repeats) {
  LOG_INFO(fmt::format("批量上报中 {} 条为重复上报, 未再保存", repeats));
}

}  // namespace device
