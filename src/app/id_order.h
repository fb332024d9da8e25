// The identifier generator across a reload: its start time may move earlier (identifiers
// then only grow) but not later, which would make every new identifier smaller than ones
// already issued, so that identifiers could repeat. A change that moves it later keeps the
// running generator; prefork workers started after such a change are handed the kept
// settings.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "startup/conf.h"

namespace app {

// When next would move the start time later than that of the running generator's settings
// (absent: no generator runs), replaces next with running, logs an error that says why and
// returns true; otherwise leaves next as it is.
bool KeepIdOrder(const std::optional<config::SonyFlakeConfig>& running,
                 std::optional<config::SonyFlakeConfig>* next);

// The environment entries that hand kept settings to a prefork worker.
std::vector<std::pair<std::string, std::string>> KeptIdEnv(const config::SonyFlakeConfig& kept);

// In a prefork worker: the settings its master handed over in KeptIdEnv's entries, or
// from_file when there are none.
std::optional<config::SonyFlakeConfig> WorkerIdSettings(
    const std::optional<config::SonyFlakeConfig>& from_file);

}  // namespace app
