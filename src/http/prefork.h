// Prefork: the master starts worker processes (the same executable and arguments, with
// PREFORK_CHILD=1), supervises them and stops them; a worker pins itself to one processor,
// reports when it serves, and ends when its master is gone.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "util/error.h"

namespace http::prefork {

// Environment handed to every worker besides PREFORK_CHILD=1: its index (0-based) and the
// number of workers of its set, and the descriptor on which it reports that it serves.
inline constexpr const char* kWorkerIndexEnv = "ORVANE_WORKER_INDEX";
inline constexpr const char* kWorkerCountEnv = "ORVANE_WORKER_COUNT";
inline constexpr const char* kReadyFdEnv = "ORVANE_READY_FD";
// The listening socket a worker inherits from its master, when it was given one.
inline constexpr const char* kListenFdEnv = "ORVANE_LISTEN_FD";

// True when PREFORK_CHILD is exactly "1".
bool IsChild();
// This worker's index and its set's size from the environment (0 and 1 outside a worker).
int WorkerIndex();
int WorkerCount();

struct SpawnSpec {
  int count = 1;
  // When payload_env is set, each worker gets a private in-memory file holding payload,
  // whose descriptor number is put into that environment variable.
  std::string payload;
  std::string payload_env;
  // Further environment entries (name, value) for every worker of the set.
  std::vector<std::pair<std::string, std::string>> env;
  // Descriptors every worker inherits (for example a shared-memory block), each under
  // the environment variable named beside it, which holds the worker's descriptor number.
  // The caller keeps them open.
  std::vector<std::pair<int, std::string>> shared_fds;
  // With one descriptor per worker, worker i inherits listen_fds[i] as its listening
  // socket (under kListenFdEnv). The caller keeps them open.
  std::vector<int> listen_fds;
};

// One set of workers started together.
class WorkerSet {
 public:
  // Starts the workers; when one cannot be started, kills those already started and fails
  // with "failed to start a child prefork process, error: ...".
  static util::Error Start(const SpawnSpec& spec, std::unique_ptr<WorkerSet>* out);
  ~WorkerSet();
  WorkerSet(const WorkerSet&) = delete;
  WorkerSet& operator=(const WorkerSet&) = delete;

  const std::vector<pid_t>& Pids() const { return pids_; }
  // Called from a supervising thread each time a worker ends, with that worker's outcome.
  void OnExit(std::function<void(const util::Error&)> callback);
  // Blocks until every worker reported that it serves (no error), or one ended first (its
  // outcome, or an error saying it ended).
  util::Error WaitReady();
  // Blocks until the first worker ends; returns its outcome (none for exit status 0,
  // otherwise "exit status N" or "signal: ...").
  util::Error WaitFirstExit();
  // Sends sig to every worker still running.
  void Signal(int sig);
  // Forced kill of every worker still running; failures other than "already gone" are
  // written to standard error as "prefork: failed to kill child: ...".
  void KillAll();
  // Blocks until every worker has ended; returns false when timeout passed first.
  bool WaitAll(std::chrono::milliseconds timeout);

 private:
  WorkerSet() = default;
  void Reap(size_t index);

  std::vector<pid_t> pids_;
  std::vector<std::thread> reapers_;
  int ready_fd_ = -1;  // read end of the readiness pipe
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<bool> ended_;
  size_t ended_count_ = 0;
  bool have_first_ = false;
  util::Error first_outcome_;
  std::function<void(const util::Error&)> on_exit_;
};

// The text of a wait status: empty error for exit status 0.
util::Error OutcomeOf(int wait_status);

// Worker side.
// Pins the calling thread (and the threads it starts later) to one usable processor,
// chosen by the worker index.
void PinToOneProcessor();
// Starts a thread that ends the process with status 1 once the parent has gone
// (checked every 500 ms).
void WatchParent();
// The listening socket inherited from the master; -1 when none was given.
int InheritedListener();
// Tells the master that this worker serves (no-op outside a worker).
void NotifyReady();

}  // namespace http::prefork
