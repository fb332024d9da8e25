#include "startup/main.h"

#include "app/app.h"

namespace startup {

// Placeholder until the configuration reader lands: runs the application once.
void Main() {
  app::Run();
  app::Shutdown();
}

}  // namespace startup
