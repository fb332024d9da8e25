#include "http/worker_pool.h"

#include <pthread.h>
#include <sched.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "http/processor_binding.h"

namespace {

// Tasks posted from several threads at once each run exactly once, and Stop lets the work
// still queued finish before it joins the threads.
TEST(WorkerPool, EveryPostedTaskRunsOnceAlsoWhenStopFollowsAtOnce) {
  constexpr int kPosters = 8;
  constexpr int kPerPoster = 5000;
  std::vector<std::atomic<int>> runs(kPosters * kPerPoster);
  std::atomic<int> total{0};
  {
    http::WorkerPool pool(4);
    std::vector<std::thread> posters;
    for (int p = 0; p < kPosters; ++p) {
      posters.emplace_back([&, p] {
        for (int i = 0; i < kPerPoster; ++i) {
          pool.Post([&, slot = p * kPerPoster + i] {
            runs[slot].fetch_add(1);
            total.fetch_add(1);
          });
        }
      });
    }
    for (auto& t : posters) t.join();
    pool.Stop();
    EXPECT_EQ(total.load(), kPosters * kPerPoster);
    pool.Stop();  // a second Stop (Shutdown, then the destructor) does nothing more
  }
  for (size_t i = 0; i < runs.size(); ++i) ASSERT_EQ(runs[i].load(), 1) << "task " << i;
}

// A task may post further work; the pool's threads run it too.
TEST(WorkerPool, TasksMayPostMoreWork) {
  std::atomic<int> done{0};
  http::WorkerPool pool(2);
  std::function<void(int)> chain = [&](int left) {
    done.fetch_add(1);
    if (left > 0) pool.Post([&, left] { chain(left - 1); });
  };
  pool.Post([&] { chain(999); });
  while (done.load() < 1000) std::this_thread::yield();
  pool.Stop();
  EXPECT_EQ(done.load(), 1000);
}

// A pool given a processor runs every task on that processor only.
TEST(WorkerPool, APoolBoundToAProcessorRunsItsTasksThere) {
  int processor = http::UsableProcessorAt(1);  // the second usable one, or the only one
  ASSERT_GE(processor, 0);
  std::atomic<int> elsewhere{0}, done{0};
  {
    http::WorkerPool pool(3, processor);
    for (int i = 0; i < 30; ++i) {
      pool.Post([&] {
        cpu_set_t set;
        CPU_ZERO(&set);
        bool only = pthread_getaffinity_np(pthread_self(), sizeof set, &set) == 0 &&
                    CPU_COUNT(&set) == 1 && CPU_ISSET(processor, &set);
        if (!only || sched_getcpu() != processor) elsewhere.fetch_add(1);
        done.fetch_add(1);
      });
    }
  }
  EXPECT_EQ(done.load(), 30);
  EXPECT_EQ(elsewhere.load(), 0);
}

}  // namespace
