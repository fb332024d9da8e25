// The C library's allocator keeps up to eight arenas per processor and spreads threads
// over them as they contend; with many threads that is many partly used arenas.
// One per usable processor (at least two) keeps the speed and holds megabytes less.
#pragma once

namespace startup {

// Sets the arena limit unless the environment sets one (MALLOC_ARENA_MAX or a glibc
// tunable). Called first in main, before any thread exists.
void LimitMallocArenas();

}  // namespace startup
