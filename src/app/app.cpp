#include "app/app.h"

#include <cstdlib>
#include <cstring>

namespace app {

// Placeholder lifecycle until the server lands.
void Run() {}
void Shutdown() {}
void Reload() {}
void InitApp(const config::Conf&) {}
std::unique_ptr<http::App> CreateApp(const config::Conf&) { return nullptr; }

bool IsPreforkChild() {
  const char* v = std::getenv("PREFORK_CHILD");
  return v != nullptr && std::strcmp(v, "1") == 0;
}

void Exec(const std::function<void()>& step) {
  if (!IsPreforkChild()) step();
}

}  // namespace app
