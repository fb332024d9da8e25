/*
 * Holds back a reload that would make the id generator start later, and carries the kept settings
 * to prefork workers in two environment variables. KeptIdEnv writes them, and WorkerIdSettings
 * reads them back in the worker.
 */
#include "app/id_order.h"

#include <cstdlib>

#include "logging/logger.h"
#include "startup/lenient.h"
#include "util/sonyflake.h"

namespace app {
namespace {

// The kept start time and machine id (empty: the address rule) for new prefork workers.
constexpr const char* kKeptStartTimeEnv = "ORVANE_ID_START_TIME";
constexpr const char* kKeptMachineIdEnv = "ORVANE_ID_MACHINE_ID";

}  // namespace

bool KeepIdOrder(const std::optional<config::SonyFlakeConfig>& running,
                 std::optional<config::SonyFlakeConfig>* next) {
  if (!running || !*next) return false;
  // Equal instants pass too, so a new machine id with an unchanged start time still takes effect.
  if (sonyflake::StartInstant((*next)->StartTime) <= sonyflake::StartInstant(running->StartTime)) {
    return false;
  }
  // Logged before the assignment, which overwrites the refused start time.
  LOG_ERRORF(
      "[sonyFlake] 开始时间 {} 晚于运行中的 {}: 新的 id 会小于已生成的 id, 可能重复; "
      "保留运行中的 id 生成器, 其余配置照常生效",
      (*next)->StartTime, running->StartTime);
  *next = running;
  return true;
}

std::vector<std::pair<std::string, std::string>> KeptIdEnv(const config::SonyFlakeConfig& kept) {
  // An absent machine id travels as an empty value, which WorkerIdSettings turns back into an
  // absent one.
  return {{kKeptStartTimeEnv, kept.StartTime},
          {kKeptMachineIdEnv, kept.MachineId ? std::to_string(*kept.MachineId) : ""}};
}

std::optional<config::SonyFlakeConfig> WorkerIdSettings(
    const std::optional<config::SonyFlakeConfig>& from_file) {
  const char* start = std::getenv(kKeptStartTimeEnv);
  if (start == nullptr) return from_file;
  config::SonyFlakeConfig kept;
  kept.StartTime = start;
  const char* machine = std::getenv(kKeptMachineIdEnv);
  int64_t id = 0;
  if (machine != nullptr && *machine != '\0' && !config::ParseInteger(machine, &id)) {
    kept.MachineId = id;
  }
  return kept;
}

}  // namespace app
