// A connection group: one bounded pool per connection string, in list order; the first is
// the primary, on which every statement runs, the others replicas that are only tested.
#pragma once

#include <memory>
#include <string>
#include <vector>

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
  std::vector<std::unique_ptr<Pool>>& Pools() { return pools_; }
  // Closes every pool; closing again does nothing.
  void Close();

 private:
  std::vector<std::unique_ptr<Pool>> pools_;
};

}  // namespace mysqlds
