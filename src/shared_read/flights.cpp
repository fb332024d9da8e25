#include "shared_read/flights.h"

#include <optional>
#include <utility>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "coro/fiber.h"
#include "coro/sleep.h"

namespace shared_read {
namespace {
// The passes of the io thread a run may wait for while it forms.
constexpr int kMaxPasses = 8;
// The passes in a row that bring no member before the run closes: with many io threads a
// member from another thread often comes a pass late.
constexpr int kQuietPasses = 2;
}  // namespace

// A read that joined a run (always a coroutine): suspended until the run answers it.
struct Flights::Member {
  util::Error err;
  std::shared_ptr<const std::string> answer;
  boost::asio::io_context* ioc = nullptr;
  std::optional<boost::asio::any_completion_handler<void()>> resume;
};

struct Flights::Group {
  std::vector<Member*> members;
};

util::Error Flights::Run(std::string_view key_view, const Read& read, std::string* body) {
  // A thread that would block could not take other requests meanwhile: it reads alone.
  coro::Fiber* fiber = coro::Current();
  if (fiber == nullptr) return read(body);
  std::string key(key_view);
  std::unique_lock lock(mu_);
  if (auto it = forming_.find(key); it != forming_.end()) {
    Member me;
    it->second->members.push_back(&me);
    // The lock is held until the way to resume is stored: the run finds it when it closes.
    coro::Suspend(*fiber, [&me, fiber, &lock](auto handler) {
      me.ioc = &fiber->ioc;
      me.resume.emplace(std::move(handler));
      lock.unlock();
    });
    // Resumed by the run, which set the result before it posted the resumption.
    if (me.answer) body->assign(*me.answer);
    return me.err;
  }
  Group run;
  forming_.emplace(key, &run);
  // Requests that became ready during a pass may reach this read only in the next pass
  // (their coroutines start after it), and those of other io threads later still, so the run
  // keeps forming until passes stop bringing members.
  size_t seen = 0;
  int quiet = 0;
  for (int pass = 0; pass < kMaxPasses; ++pass) {
    lock.unlock();
    coro::YieldOnce();
    lock.lock();
    if (run.members.size() == seen) {
      if (++quiet == kQuietPasses) break;
    } else {
      quiet = 0;
    }
    seen = run.members.size();
  }
  forming_.erase(key);
  // Out of forming_, the members are this run's alone: answering them takes no lock.
  std::vector<Member*> members = std::move(run.members);
  lock.unlock();

  util::Error err;
  std::shared_ptr<const std::string> answer;
  auto answer_members = [&] {
    for (Member* m : members) {
      m->err = err;
      m->answer = answer;
      // Each resumes on its own io thread.
      boost::asio::post(*m->ioc,
                        [handler = std::move(*m->resume)]() mutable { std::move(handler)(); });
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
