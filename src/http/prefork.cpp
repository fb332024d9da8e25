/*
 * Runs a set of worker processes from the master and provides the calls a worker makes on its
 * side. Start spawns copies of the running executable, passing descriptors under fixed numbers
 * that environment variables name, then gives each worker a reaper thread that blocks in waitpid.
 * The reapers record endings under mu_ and wake the waiting methods through cv_. Readiness travels
 * separately: each worker writes one byte into a pipe, and WaitReady counts the bytes while
 * watching for an early exit.
 */
#include "http/prefork.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

extern char** environ;

namespace http::prefork {
namespace {

// Fixed descriptor numbers in the worker for the handed-over file and the ready pipe.
constexpr int kChildPayloadFd = 200;
constexpr int kChildReadyFd = 201;
constexpr int kChildListenFd = 202;
// Shared descriptor k arrives as 203 + k, so two of them take 203 and 204.
constexpr int kChildFirstSharedFd = 203;

// The fallback covers only an unset or empty variable; text without a leading number yields 0 from
// atoi.
int EnvInt(const char* name, int fallback) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return fallback;
  return std::atoi(v);
}

// The kernel ends each argument with a zero byte, so empty arguments survive: "srv\0-c\0\0" splits
// into "srv", "-c" and "".
std::vector<std::string> OwnArguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  size_t start = 0;
  while (start < all.size()) {
    size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

std::string OwnExecutable() {
  char buf[4096];
  // readlink adds no terminator, so the length comes from n. On failure the link path itself still
  // leads to the running binary.
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "/proc/self/exe";
  return std::string(buf, static_cast<size_t>(n));
}

// The environment of the master with the given variables replaced or added.
std::vector<std::string> ChildEnvironment(
    const std::vector<std::pair<std::string, std::string>>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view entry(*e);
    bool replaced = false;
    for (const auto& [k, v] : extra) {
      // The '=' test keeps a name from matching a longer one: "PORT" must not remove "PORTAL=1".
      if (entry.starts_with(k) && entry.size() > k.size() && entry[k.size()] == '=')
        replaced = true;
    }
    if (!replaced) env.emplace_back(entry);
  }
  for (const auto& [k, v] : extra) env.push_back(k + "=" + v);
  return env;
}

// The pointers refer into texts, which must stay alive and unchanged until the spawn is done. The
// closing null ends the list for exec.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (auto& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

bool IsChild() {
  const char* v = std::getenv("PREFORK_CHILD");
  return v != nullptr && std::strcmp(v, "1") == 0;
}

int WorkerIndex() { return IsChild() ? EnvInt(kWorkerIndexEnv, 0) : 0; }
// The floor of 1 keeps zero, negative or non-numeric settings away from callers.
int WorkerCount() { return IsChild() ? std::max(1, EnvInt(kWorkerCountEnv, 1)) : 1; }

util::Error OutcomeOf(int status) {
  if (WIFEXITED(status)) {
    if (WEXITSTATUS(status) == 0) return {};
    return util::Error::Make("exit status " + std::to_string(WEXITSTATUS(status)));
  }
  if (WIFSIGNALED(status)) {
    return util::Error::Make(std::string("signal: ") + strsignal(WTERMSIG(status)));
  }
  return util::Error::Make("unknown wait status " + std::to_string(status));
}

util::Error WorkerSet::Start(const SpawnSpec& spec, std::unique_ptr<WorkerSet>* out) {
  std::unique_ptr<WorkerSet> set(new WorkerSet());
  auto fail = [&](const std::string& reason) {
    set->KillAll();
    set->WaitAll(std::chrono::seconds(5));
    return util::Error::Make("failed to start a child prefork process, error: " + reason);
  };
  int ready[2];
  if (pipe2(ready, O_CLOEXEC) != 0) return fail(std::strerror(errno));
  // From here the set owns the read end, and its destructor closes it on failure paths too; the
  // write end has to be closed by hand.
  set->ready_fd_ = ready[0];
  std::string exe = OwnExecutable();
  std::vector<std::string> args = OwnArguments();
  if (args.empty()) args.push_back(exe);
  std::vector<char*> argv = Pointers(args);
  util::Error spawn_error;
  for (int i = 0; i < spec.count; ++i) {
    int payload_fd = -1;
    std::vector<std::pair<std::string, std::string>> extra = {
        {"PREFORK_CHILD", "1"},
        {kWorkerIndexEnv, std::to_string(i)},
        {kWorkerCountEnv, std::to_string(spec.count)},
        {kReadyFdEnv, std::to_string(kChildReadyFd)},
    };
    extra.insert(extra.end(), spec.env.begin(), spec.env.end());
    // Sockets are handed over only when there is exactly one per worker; with any other number, no
    // listener variable is added.
    const bool listens = spec.listen_fds.size() == static_cast<size_t>(spec.count);
    if (listens) extra.emplace_back(kListenFdEnv, std::to_string(kChildListenFd));
    for (size_t k = 0; k < spec.shared_fds.size(); ++k) {
      extra.emplace_back(spec.shared_fds[k].second,
                         std::to_string(kChildFirstSharedFd + static_cast<int>(k)));
    }
    if (!spec.payload_env.empty()) {
      // One file per worker, because descriptors duplicated from one open file share its read
      // position and workers would disturb each other's reading.
      payload_fd = memfd_create("orvane-config", MFD_CLOEXEC);
      // Writing leaves the position at the end, so without the rewind the worker would read
      // nothing.
      if (payload_fd < 0 ||
          write(payload_fd, spec.payload.data(), spec.payload.size()) !=
              static_cast<ssize_t>(spec.payload.size()) ||
          lseek(payload_fd, 0, SEEK_SET) != 0) {
        std::string reason = std::strerror(errno);
        if (payload_fd >= 0) close(payload_fd);
        close(ready[1]);
        return fail(reason);
      }
      extra.emplace_back(spec.payload_env, std::to_string(kChildPayloadFd));
    }
    std::vector<std::string> env = ChildEnvironment(extra);
    std::vector<char*> envp = Pointers(env);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // dup2 clears close-on-exec on the copies, so only these reach the worker.
    posix_spawn_file_actions_adddup2(&actions, ready[1], kChildReadyFd);
    if (payload_fd >= 0) posix_spawn_file_actions_adddup2(&actions, payload_fd, kChildPayloadFd);
    if (listens) posix_spawn_file_actions_adddup2(&actions, spec.listen_fds[i], kChildListenFd);
    for (size_t k = 0; k < spec.shared_fds.size(); ++k) {
      posix_spawn_file_actions_adddup2(&actions, spec.shared_fds[k].first,
                                       kChildFirstSharedFd + static_cast<int>(k));
    }
    pid_t pid = -1;
    int rc = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The worker holds its own duplicate, so the master's copy can go.
    if (payload_fd >= 0) close(payload_fd);
    // posix_spawn returns the error number instead of setting errno.
    if (rc != 0) {
      close(ready[1]);
      return fail(std::strerror(rc));
    }
    set->pids_.push_back(pid);
  }
  close(ready[1]);
  // Both vectors must have their final size before the first reaper starts, since reapers index
  // them.
  set->ended_.assign(set->pids_.size(), false);
  for (size_t i = 0; i < set->pids_.size(); ++i) {
    // The raw pointer stays valid when the unique_ptr moves to the caller, as the object itself
    // stays put, and the destructor joins these threads.
    set->reapers_.emplace_back([s = set.get(), i] { s->Reap(i); });
  }
  *out = std::move(set);
  return {};
}

// Killing first lets each waitpid return, so the joins can finish. Must not run inside an OnExit
// callback: that runs on a reaper thread, which would then join itself.
WorkerSet::~WorkerSet() {
  KillAll();
  for (auto& t : reapers_) {
    if (t.joinable()) t.join();
  }
  if (ready_fd_ >= 0) close(ready_fd_);
}

void WorkerSet::Reap(size_t index) {
  int status = 0;
  while (waitpid(pids_[index], &status, 0) < 0 && errno == EINTR) {
  }
  util::Error outcome = OutcomeOf(status);
  std::function<void(const util::Error&)> callback;
  {
    std::lock_guard lock(mu_);
    ended_[index] = true;
    ++ended_count_;
    if (!have_first_) {
      have_first_ = true;
      first_outcome_ = outcome;
    }
    // Copied under the lock but called after it is released, so the callback may use methods that
    // take mu_, such as Signal.
    callback = on_exit_;
  }
  cv_.notify_all();
  if (callback) callback(outcome);
}

void WorkerSet::OnExit(std::function<void(const util::Error&)> callback) {
  std::lock_guard lock(mu_);
  // Replaces any earlier callback. A worker whose ending was already recorded is not reported
  // again.
  on_exit_ = std::move(callback);
}

util::Error WorkerSet::WaitReady() {
  size_t reported = 0;
  char buf[64];
  while (reported < pids_.size()) {
    {
      std::lock_guard lock(mu_);
      if (have_first_) {
        // A worker that exits with status 0 has an empty outcome, which would read as success, so
        // an error is made up for it.
        return first_outcome_ ? first_outcome_ : util::Error::Make("a worker ended before serving");
      }
    }
    pollfd p{ready_fd_, POLLIN, 0};
    // The 50 ms limit makes the loop look at have_first_ again even when no byte arrives.
    int rc = poll(&p, 1, 50);
    if (rc > 0) {
      ssize_t n = read(ready_fd_, buf, sizeof buf);
      // One read may collect several workers: of three, two bytes may come together and the third
      // later.
      if (n > 0) reported += static_cast<size_t>(n);
    }
  }
  return {};
}

util::Error WorkerSet::WaitFirstExit() {
  std::unique_lock lock(mu_);
  // The flag stays set, so a call made after the first exit returns at once with the stored
  // outcome.
  cv_.wait(lock, [this] { return have_first_; });
  return first_outcome_;
}

void WorkerSet::Signal(int sig) {
  std::lock_guard lock(mu_);
  for (size_t i = 0; i < pids_.size(); ++i) {
    // The system may reuse the pid of a reaped process, hence the check of ended_.
    if (!ended_[i]) kill(pids_[i], sig);
  }
}

void WorkerSet::KillAll() {
  std::lock_guard lock(mu_);
  for (size_t i = 0; i < pids_.size(); ++i) {
    // ended_ is still empty when Start fails midway, so its size is tested before indexing.
    if (i < ended_.size() && ended_[i]) continue;
    if (kill(pids_[i], SIGKILL) != 0 && errno != ESRCH) {
      std::fprintf(stderr, "prefork: failed to kill child: %s\n", std::strerror(errno));
    }
  }
}

bool WorkerSet::WaitAll(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  if (reapers_.empty()) return true;
  // On a timeout the workers are left running; stopping them is up to the caller.
  return cv_.wait_for(lock, timeout, [this] { return ended_count_ == pids_.size(); });
}

void PinToOneProcessor() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return;
  int count = CPU_COUNT(&allowed);
  if (count <= 0) return;
  // Counts positions among the allowed processors, not processor numbers: with {2, 3, 6} allowed,
  // worker 4 gets position 4 % 3 = 1, which is processor 3.
  int want = WorkerIndex() % count;
  for (int cpu = 0, seen = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (!CPU_ISSET(cpu, &allowed)) continue;
    if (seen++ == want) {
      cpu_set_t one;
      CPU_ZERO(&one);
      CPU_SET(cpu, &one);
      sched_setaffinity(0, sizeof one, &one);
      return;
    }
  }
}

void WatchParent() {
  // Read before the thread starts, as the reference for later checks. If the master had already
  // gone and init took over, the test for 1 still ends the process.
  pid_t parent = getppid();
  std::thread([parent] {
    for (;;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      pid_t now = getppid();
      // Re-parented: to init (1) or to a subreaper; either way the master is gone.
      if (now == 1 || now != parent) _exit(1);
    }
  }).detach();
}

int InheritedListener() { return IsChild() ? EnvInt(kListenFdEnv, -1) : -1; }

// Call it once: the descriptor is closed afterwards while the variable still names its number,
// which a later open may reuse.
void NotifyReady() {
  if (!IsChild()) return;
  int fd = EnvInt(kReadyFdEnv, -1);
  if (fd < 0) return;
  char one = '1';
  (void)!write(fd, &one, 1);
  close(fd);
}

}  // namespace http::prefork
