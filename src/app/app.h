// The application lifecycle: Run decodes the settings, stops a running application,
// initialises data sources and the identifier generator (outside prefork workers), builds
// the server and listens; Shutdown drains the server and closes the data sources.
#pragma once

#include <functional>
#include <memory>

#include "http/app.h"
#include "startup/conf.h"

namespace app {

// Returns when the server it started has stopped.
void Run();
void Shutdown();
void InitApp(const config::Conf& conf);
std::unique_ptr<http::App> CreateApp(const config::Conf& conf);

// Called by the configuration watcher after the file changed (and was re-read): applies
// the new settings by one restart at a time, keeping the old application when they fail.
void Reload();

// A prefork worker reads the configuration text that its master validated from the file
// descriptor named by this environment variable, instead of searching and watching.
inline constexpr const char* kConfigFdEnv = "ORVANE_CONFIG_FD";

// Creates the process-wide identifier generator from conf.SonyFlake; a prefork worker draws
// from the host's one identifier state that its master handed over.
void InitIdGenerator(const config::Conf& conf);

// The prefork guard: runs step unless PREFORK_CHILD is exactly "1".
void Exec(const std::function<void()>& step);
bool IsPreforkChild();

}  // namespace app
