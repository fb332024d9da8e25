// Group commit of location reports: while as many writes of the location log as may be in
// flight at once are in flight, the posts and batches that arrive wait; when one returns,
// it takes the next group off the front of the queue and its first write writes them all
// together. Otherwise a write goes out at once, in its caller's thread: no write ever waits
// for a timer.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <span>
#include <vector>

#include "coro/waiter.h"
#include "model/location_record.h"
#include "storage/database.h"
#include "util/error.h"

namespace group_commit {

// One caller's write: a post (one row, outcome) or a batch (rows stored all or none,
// outcomes), and its result.
struct Write {
  std::span<const model::LocationRecord> rows;
  bool batch = false;
  database::StoreOutcome* outcome = nullptr;
  std::vector<database::StoreOutcome>* outcomes = nullptr;
  util::Error result;

 private:
  friend class Committer;
  bool done = false;
  std::vector<Write*> group;  // set when this write leads the next group
  coro::Waiter wake;          // a coroutine that waits is suspended, a thread blocks
};

// How many writes from the front of waiting form the next group: whole writes in arrival
// order while their rows fit max_rows (the first always goes, whatever its size). A group of
// posts only is cut to a power of two, so that it is one statement of a shape prepared once.
size_t GroupLength(std::span<Write* const> waiting, size_t max_rows);

class Committer {
 public:
  // Writes one group: sets every write's result (and outcomes). A group of one write is
  // that write alone.
  using WriteGroup = std::function<void(std::span<Write* const> group)>;

  // max_in_flight: the groups written at once (each on a connection of its own).
  Committer(size_t max_rows, size_t max_in_flight, WriteGroup write)
      : max_rows_(max_rows), max_in_flight_(max_in_flight), write_(std::move(write)) {}

  // Returns when w's result is set: at once after writing it when fewer than max_in_flight
  // groups were in flight, else after the group it joined was written.
  void Submit(Write& w);

  // Writes waiting now, and groups in flight now (for tests).
  size_t Waiting() const;
  size_t InFlight() const;

 private:
  const size_t max_rows_;
  const size_t max_in_flight_;
  const WriteGroup write_;
  mutable std::mutex mu_;
  size_t in_flight_ = 0;  // groups being written
  std::deque<Write*> waiting_;
};

}  // namespace group_commit
