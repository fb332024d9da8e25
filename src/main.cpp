#include <unistd.h>

#include <cstdio>

#include "startup/main.h"

int main() {
  startup::Main();
  // The process ends here with every other thread (the configuration watcher among them);
  // skipping static destructors keeps them from racing with threads still running.
  std::fflush(nullptr);
  _exit(0);
}
