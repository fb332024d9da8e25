/*
 * Turns a configuration entry into a grouped MySQL data source and registers that factory under
 * its kind name. The connection group has shared ownership: a process-wide slot keeps one
 * reference and the new data source receives another. That slot is how a later creation reaches
 * the previous group to close it.
 */
#include "storage/mysql/register.h"

#include <memory>
#include <thread>

#include "app/app.h"
#include "logging/logger.h"
#include "storage/database.h"
#include "storage/group_commit/grouped_datasource.h"
#include "storage/mysql/datasource.h"
#include "storage/mysql/group.h"
#include "storage/mysql/settings.h"

namespace mysqlds {
namespace {

// dbEngine: the current connection group of the process. Making a data source closes the
// group of the one made before.
std::shared_ptr<Group>& CurrentGroup() {
  static std::shared_ptr<Group> group;
  return group;
}

std::unique_ptr<database::DataBase> MakeDataSource(const toml::node& entry) {
  Config config = DecodeConfig(entry);
  // current refers to the process-wide slot itself, so the reset empties that slot, which stays
  // empty until the new group is stored.
  if (std::shared_ptr<Group>& current = CurrentGroup()) {
    current->Close();
    current.reset();
  }
  LOG_DEBUG("[mysql] 数据源初始化");
  if (config.DataSources.empty()) {
    LOG_FATAL("[mysql] 数据源配置 DataSources 为空, 至少需要一个连接字符串");
  }
  size_t pool_size = DefaultPoolSize(app::IsPreforkChild(), std::thread::hardware_concurrency());
  std::shared_ptr<Group> group;
  if (util::Error err = Group::Make(config.DataSources, pool_size, &group)) {
    LOG_FATAL(err.Text());
  }
  // Copied into the slot before the move below, which leaves the local pointer empty.
  CurrentGroup() = group;
  return std::make_unique<group_commit::GroupedDataSource>(std::move(group), std::move(config));
}

}  // namespace

void RegisterKind() {
  app::Exec([] { LOG_DEBUG("添加 mysql 数据源支持"); });
  database::Register("mysql", MakeDataSource, kConfigKeys);
}

}  // namespace mysqlds
