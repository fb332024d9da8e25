#include "storage/group_commit/committer.h"

#include <bit>

namespace group_commit {

size_t GroupLength(std::span<Write* const> waiting, size_t max_rows) {
  if (waiting.empty()) return 0;
  size_t length = 1;
  size_t rows = waiting[0]->rows.size();
  bool posts_only = !waiting[0]->batch;
  while (length < waiting.size() && rows + waiting[length]->rows.size() <= max_rows) {
    rows += waiting[length]->rows.size();
    posts_only = posts_only && !waiting[length]->batch;
    ++length;
  }
  return posts_only ? std::bit_floor(length) : length;
}

void Committer::Submit(Write& w) {
  std::unique_lock lock(mu_);
  std::vector<Write*> group;
  if (in_flight_ >= max_in_flight_) {
    waiting_.push_back(&w);
    while (!w.done && w.group.empty()) w.wake.Park(lock);
    if (w.done) return;
    // Leading now: the group that starts with w was taken off the queue for it.
    group = std::move(w.group);
  } else {
    ++in_flight_;  // nothing waits while fewer groups are in flight
    group = {&w};
  }
  lock.unlock();
  write_(group);
  lock.lock();
  for (Write* other : group) {
    if (other == &w) continue;
    other->done = true;
    other->wake.Wake();
  }
  if (waiting_.empty()) {
    --in_flight_;
    return;
  }
  // This group's place goes to the next one, formed now from the front of the queue, in
  // arrival order, and led by its first write. Forming it here rather than in the lead's
  // thread keeps two groups that end at once from handing their places to the same lead.
  std::vector<Write*> next(waiting_.begin(), waiting_.end());
  next.resize(GroupLength(next, max_rows_));
  waiting_.erase(waiting_.begin(), waiting_.begin() + static_cast<std::ptrdiff_t>(next.size()));
  Write* lead = next.front();
  lead->group = std::move(next);
  lead->wake.Wake();
}

size_t Committer::Waiting() const {
  std::lock_guard lock(mu_);
  return waiting_.size();
}

size_t Committer::InFlight() const {
  std::lock_guard lock(mu_);
  return in_flight_;
}

}  // namespace group_commit
