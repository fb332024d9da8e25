#include "shared_read/flights.h"

#include <utility>

#include "coro/fiber.h"
#include "coro/sleep.h"

namespace shared_read {
namespace {
// The passes of the io thread a run may wait for while it forms (each brought a member).
constexpr int kMaxPasses = 8;
}  // namespace

// A read that joined a run: its result once the run answered it.
struct Flights::Member {
  bool done = false;
  util::Error err;
  std::shared_ptr<const std::string> answer;
  coro::Waiter wake;  // a coroutine that waits is suspended, a thread blocks
};

struct Flights::Group {
  std::vector<Member*> members;
};

util::Error Flights::Run(std::string_view key_view, const Read& read, std::string* body) {
  // A thread that would block could not take other requests meanwhile: it reads alone.
  if (coro::Current() == nullptr) return read(body);
  std::string key(key_view);
  std::unique_lock lock(mu_);
  if (auto it = forming_.find(key); it != forming_.end()) {
    Member me;
    it->second->members.push_back(&me);
    while (!me.done) me.wake.Park(lock);
    if (me.answer) body->assign(*me.answer);
    return me.err;
  }
  Group run;
  forming_.emplace(key, &run);
  // Requests that became ready during a pass may reach this read only in the next pass
  // (their coroutines start after it), so the run keeps forming while passes bring members.
  size_t seen = 0;
  for (int pass = 0; pass < kMaxPasses; ++pass) {
    lock.unlock();
    coro::YieldOnce();
    lock.lock();
    if (run.members.size() == seen) break;
    seen = run.members.size();
  }
  forming_.erase(key);
  std::vector<Member*> members = std::move(run.members);
  lock.unlock();

  util::Error err;
  std::shared_ptr<const std::string> answer;
  auto answer_members = [&] {
    if (members.empty()) return;  // nobody joined: no lock to take
    std::lock_guard guard(mu_);
    for (Member* m : members) {
      m->err = err;
      m->answer = answer;
      m->done = true;
      m->wake.Wake();
    }
  };
  try {
    err = read(body);
  } catch (...) {
    // The members are answered all the same, so that none waits for ever.
    err = util::Error::Make("read failed");
    answer_members();
    throw;
  }
  if (!err && !members.empty()) answer = std::make_shared<const std::string>(*body);
  answer_members();
  return err;
}

size_t Flights::Forming() const {
  std::lock_guard lock(mu_);
  return forming_.size();
}

}  // namespace shared_read
