// The random-identifier settings holder: keeps the current NanoIdConfig (nothing reads it).
#include <mutex>

#include "logging/logger.h"
#include "util/sonyflake.h"

namespace nanoid {
namespace {

std::mutex config_mu;
std::optional<config::NanoIdConfig> config;  // guarded by config_mu

}  // namespace

void Init(const std::optional<config::NanoIdConfig>& settings) {
  LOG_DEBUG("[nanoid] 初始化");
  std::lock_guard<std::mutex> lock(config_mu);
  config = settings;
}

}  // namespace nanoid
