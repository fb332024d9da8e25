// A connection group: one bounded pool per connection string, in list order, and the
// failover that picks the one the statements run on (the first ready one; the first of all,
// the primary, while it serves).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "storage/mysql/failover.h"
#include "storage/mysql/pool.h"
#include "util/error.h"

namespace mysqlds {

class Group {
 public:
  // Parses every connection string and prepares its pool, without connecting. conns must
  // not be empty.
  static util::Error Make(const std::vector<std::string>& conns, size_t pool_size,
                          std::shared_ptr<Group>* out);

  Pool& Primary() { return *pools_.front(); }
  Pool& At(size_t index) { return *pools_[index]; }
  size_t Size() const { return pools_.size(); }
  std::vector<std::unique_ptr<Pool>>& Pools() { return pools_; }
  // The index of the connection string in use, and its pool.
  size_t InUse() const { return failover_->InUse(); }
  Pool& Current() { return *pools_[InUse()]; }
  Failover& failover() { return *failover_; }
  // Ends the background check and closes every pool; closing again does nothing.
  void Close();

 private:
  std::vector<std::unique_ptr<Pool>> pools_;
  std::unique_ptr<Failover> failover_;  // declared after pools_: destroyed before them
};

}  // namespace mysqlds
