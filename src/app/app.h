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

// The prefork guard: runs step unless PREFORK_CHILD is exactly "1".
void Exec(const std::function<void()>& step);
bool IsPreforkChild();

}  // namespace app
