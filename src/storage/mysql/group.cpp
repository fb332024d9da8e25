/*
 * Builds one pool per connection string and ties them to a failover, handing out the group only
 * once every string has parsed.
 */
#include "storage/mysql/group.h"

namespace mysqlds {

util::Error Group::Make(const std::vector<std::string>& conns, size_t pool_size,
                        std::shared_ptr<Group>* out) {
  auto group = std::make_shared<Group>();
  std::vector<Pool*> pools;
  for (const std::string& conn : conns) {
    Dsn dsn;
    if (util::Error err = ParseDsn(conn, &dsn)) return err;
    group->pools_.push_back(std::make_unique<Pool>(std::move(dsn), pool_size));
    // Stays valid when pools_ grows: only the owning pointers move.
    pools.push_back(group->pools_.back().get());
  }
  if (group->pools_.empty()) return util::Error::Make("[mysql] 没有配置连接字符串");
  group->failover_ = std::make_unique<Failover>(std::move(pools));
  *out = std::move(group);
  return {};
}

void Group::Close() {
  // The watchers use the pools, so they end first.
  if (failover_) failover_->StopWatch();
  for (auto& pool : pools_) pool->Close();
}

}  // namespace mysqlds
