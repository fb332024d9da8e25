// A fixed set of threads that run handler work which may block (MySQL), taken from one
// queue in order. Handing work over takes no lock: the queue is lock-free and a semaphore
// wakes a sleeping thread. Stop lets queued work finish and joins the threads.
#pragma once

#include <atomic>
#include <functional>
#include <semaphore>
#include <thread>
#include <vector>

#include <boost/lockfree/queue.hpp>

namespace http {

class WorkerPool {
 public:
  // processor >= 0 binds every thread of the pool to that processor.
  explicit WorkerPool(int threads, int processor = -1);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void Post(std::function<void()> task);
  void Stop();

  // The default size: 4 x usable processors, at least 16.
  static int DefaultSize();

 private:
  using Task = std::function<void()>;
  void Loop();

  // One token per queued task, and one per thread once stopping: a thread that takes a
  // token and finds the queue empty has taken a stop token.
  boost::lockfree::queue<Task*> queue_{256};
  std::counting_semaphore<> tokens_{0};
  std::atomic<bool> stopping_{false};
  std::vector<std::thread> threads_;
};

// The number of processors this process may run on.
int UsableProcessors();

}  // namespace http
