/*
 * Caps the allocator's arenas by processor count, giving way to a limit from the environment.
 */
#include "startup/malloc_arenas.h"

#include <malloc.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "http/processor_binding.h"

namespace startup {

void LimitMallocArenas() {
  if (std::getenv("MALLOC_ARENA_MAX") != nullptr) return;
  const char* tunables = std::getenv("GLIBC_TUNABLES");
  if (tunables != nullptr && std::strstr(tunables, "arena_max") != nullptr) return;
  // One usable processor gives 2, eight give 8.
  mallopt(M_ARENA_MAX, std::max(2, http::UsableProcessors()));
}

}  // namespace startup
