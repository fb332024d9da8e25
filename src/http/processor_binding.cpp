/*
 * Picks processors from the affinity mask of the caller, counts them, and pins threads to one.
 */
#include "http/processor_binding.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <thread>

namespace http {

int UsableProcessorAt(int position) {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return -1;
  int count = CPU_COUNT(&allowed);
  if (count <= 0 || position < 0) return -1;
  // Positions wrap: with {0, 2} allowed, position 3 becomes 1 and gives processor 2.
  int want = position % count;
  for (int cpu = 0, seen = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &allowed) && seen++ == want) return cpu;
  }
  return -1;
}

int UsableProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  // Used when the mask cannot be read; hardware_concurrency may return 0, hence the floor.
  return std::max(1u, std::thread::hardware_concurrency());
}

void BindThisThreadTo(int processor) {
  if (processor < 0 || processor >= CPU_SETSIZE) return;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(processor, &one);
  pthread_setaffinity_np(pthread_self(), sizeof one, &one);
}

}  // namespace http
