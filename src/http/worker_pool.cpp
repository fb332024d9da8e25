/*
 * Runs posted tasks on a fixed set of threads, pairing a queue of owned pointers with a semaphore
 * that counts them. Stop adds one token per thread and joins, so earlier tasks still run.
 */
#include "http/worker_pool.h"

#include <sched.h>

#include <algorithm>
#include <memory>

#include "http/processor_binding.h"

namespace http {

int UsableProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}

int WorkerPool::DefaultSize() { return std::max(16, 4 * UsableProcessors()); }

WorkerPool::WorkerPool(int threads, int processor) {
  threads_.reserve(static_cast<size_t>(threads));
  for (int i = 0; i < threads; ++i) {
    threads_.emplace_back([this, processor] {
      BindThisThreadTo(processor);
      Loop();
    });
  }
}

WorkerPool::~WorkerPool() {
  Stop();
  Task* task = nullptr;
  while (queue_.pop(task)) delete task;  // posted after Stop: never run
}

void WorkerPool::Post(std::function<void()> task) {
  queue_.push(new Task(std::move(task)));
  // Released only after the push, so the token never precedes its task.
  tokens_.release();
}

void WorkerPool::Stop() {
  // Only the first call adds stop tokens.
  if (!stopping_.exchange(true)) tokens_.release(static_cast<std::ptrdiff_t>(threads_.size()));
  for (auto& t : threads_) {
    if (t.joinable()) t.join();
  }
  threads_.clear();
}

void WorkerPool::Loop() {
  for (;;) {
    tokens_.acquire();
    Task* raw = nullptr;
    if (!queue_.pop(raw)) {
      // Tokens are interchangeable: a stop token may run a task, leaving that task's token to end
      // a thread later.
      if (stopping_.load()) return;
      continue;
    }
    std::unique_ptr<Task> task(raw);
    (*task)();
  }
}

}  // namespace http
