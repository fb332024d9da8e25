#include <unistd.h>

#include <cstdio>
#include <span>

#include "logging/logger.h"
#include "startup/command_line.h"
#include "startup/main.h"
#include "startup/malloc_arenas.h"

int main(int argc, char** argv) {
  std::span<const char* const> args;
  if (argc > 1) args = std::span<const char* const>(argv + 1, static_cast<size_t>(argc - 1));
  if (auto text = startup::OptionOutput(args)) {
    std::fputs(text->c_str(), stdout);
    _exit(std::fflush(stdout) == 0 ? 0 : 1);
  }
  startup::LimitMallocArenas();
  startup::Main();
  // The process ends here with every other thread (the configuration watcher among them);
  // skipping static destructors keeps them from racing with threads still running.
  logger::Flush();
  std::fflush(nullptr);
  _exit(0);
}
