#include <unistd.h>

#include <cstdio>

#include "logging/logger.h"
#include "startup/main.h"
#include "startup/malloc_arenas.h"

int main() {
  startup::LimitMallocArenas();
  startup::Main();
  // The process ends here with every other thread (the configuration watcher among them);
  // skipping static destructors keeps them from racing with threads still running.
  logger::Flush();
  std::fflush(nullptr);
  _exit(0);
}
