#include "shared_read/flights.h"

#include <utility>

namespace shared_read {

// One caller of Run: its result once a run answered it, or the group it leads next.
struct Flights::Member {
  bool done = false;
  bool lead = false;
  std::vector<Member*> group;  // the others the next run answers, set when leading
  util::Error err;
  std::shared_ptr<const std::string> answer;
  coro::Waiter wake;  // a coroutine that waits is suspended, a thread blocks
};

util::Error Flights::Run(std::string_view key_view, const Read& read, std::string* body) {
  std::string key(key_view);
  Member me;
  std::unique_lock lock(mu_);
  auto [it, first] = keys_.try_emplace(key);
  if (!first) {
    it->second.waiting.push_back(&me);
    while (!me.done && !me.lead) me.wake.Park(lock);
    if (me.done) {
      if (me.answer) body->assign(*me.answer);
      return me.err;
    }
  }
  std::vector<Member*> group = std::move(me.group);
  lock.unlock();

  util::Error err;
  try {
    err = read(body);
  } catch (...) {
    // The others are answered all the same, so that none waits for ever.
    Finish(key, group, util::Error::Make("read failed"), nullptr);
    throw;
  }
  std::shared_ptr<const std::string> answer;
  if (!err && !group.empty()) answer = std::make_shared<const std::string>(*body);
  Finish(key, group, err, answer);
  return err;
}

void Flights::Finish(const std::string& key, std::vector<Member*>& group, const util::Error& err,
                     const std::shared_ptr<const std::string>& answer) {
  std::lock_guard lock(mu_);
  for (Member* m : group) {
    m->err = err;
    m->answer = answer;
    m->done = true;
    m->wake.Wake();
  }
  auto it = keys_.find(key);
  if (it->second.waiting.empty()) {
    keys_.erase(it);
    return;
  }
  // The ones that arrived during this run are answered by the next, led by the first.
  std::vector<Member*> next = std::move(it->second.waiting);
  it->second.waiting.clear();
  Member* lead = next.front();
  lead->group.assign(next.begin() + 1, next.end());
  lead->lead = true;
  lead->wake.Wake();
}

size_t Flights::InFlight() const {
  std::lock_guard lock(mu_);
  return keys_.size();
}

size_t Flights::Waiting() const {
  std::lock_guard lock(mu_);
  size_t waiting = 0;
  for (const auto& [key, state] : keys_) waiting += state.waiting.size();
  return waiting;
}

}  // namespace shared_read
