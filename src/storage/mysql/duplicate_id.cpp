// The error line for record ids that collide: two instances that share a machine id draw
// the same identifiers, so every other post of theirs fails on the primary key.
#include "logging/logger.h"
#include "storage/mysql/datasource.h"

namespace mysqlds {

void DataSource::ReportDuplicateId(std::string_view id) {
  if (duplicate_id_reported_.exchange(true)) return;
  LOG_ERRORF(
      "[mysql] 记录 id {} 已存在: 很可能另一个实例使用了相同的机器 id, 请为每个实例设置不同的 "
      "SonyFlake.MachineId (此提示只出现一次)",
      id);
}

}  // namespace mysqlds
