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
  if (in_flight_ >= max_in_flight_) {
    waiting_.push_back(&w);
    while (!w.done && !w.lead) w.wake.Park(lock);
    if (w.done) return;
    // Leading now: w is the first waiting write; the group starts with it.
  } else {
    ++in_flight_;  // nothing waits while fewer groups are in flight
    waiting_.push_front(&w);
  }
  std::vector<Write*> group(waiting_.begin(), waiting_.end());
  group.resize(GroupLength(group, max_rows_));
  waiting_.erase(waiting_.begin(), waiting_.begin() + static_cast<std::ptrdiff_t>(group.size()));
  lock.unlock();
  write_(group);
  lock.lock();
  for (Write* other : group) {
    if (other == &w) continue;
    other->done = true;
    other->wake.Wake();
  }
  // The next group is led by the first write that waits; it was there first.
  if (waiting_.empty()) {
    --in_flight_;
  } else {
    waiting_.front()->lead = true;
    waiting_.front()->wake.Wake();
  }
}

size_t Committer::Waiting() const {
  std::lock_guard lock(mu_);
  return waiting_.size();
}

}  // namespace group_commit
