// Statement texts that differ only by a count (the rows of an insert, the keys of a lookup):
// each is made once per count and kept for the life of the process, shared by every thread.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>

namespace mysqlds {

class StatementShapes {
 public:
  using Make = std::string (*)(size_t count);
  explicit StatementShapes(Make make) : make_(make) {}

  // The text for count; the reference stays valid (the map's nodes never move).
  const std::string& For(size_t count) {
    std::lock_guard lock(mu_);
    auto [it, fresh] = made_.try_emplace(count);
    if (fresh) it->second = make_(count);
    return it->second;
  }

 private:
  const Make make_;
  std::mutex mu_;
  std::unordered_map<size_t, std::string> made_;
};

}  // namespace mysqlds
