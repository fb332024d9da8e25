// Identical reads share their trip to the database. While a read of a key is in flight,
// the same reads that arrive wait; when it ends, the first of them runs once for all of
// them, and each gets a copy of that run's answer. No read takes the answer of a run that
// began before it arrived, so every answer is as fresh as a run of its own would be. A
// read that finds nothing in flight runs at once, in its caller's thread.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "coro/waiter.h"
#include "util/error.h"

namespace shared_read {

class Flights {
 public:
  // Writes the answer into *body (replacing what it held) and returns the run's error.
  using Read = std::function<util::Error(std::string* body)>;

  // Sets *body to the answer of a run of read for key that began after this call did, and
  // returns that run's error (then *body is as the run left it in the caller that ran it,
  // untouched in the others). Reads given the same key must give the same answer.
  util::Error Run(std::string_view key, const Read& read, std::string* body);

  // Keys with a run in flight, and callers waiting for a later run (for tests).
  size_t InFlight() const;
  size_t Waiting() const;

 private:
  struct Member;
  struct Key {
    std::vector<Member*> waiting;  // arrived during the run in flight, in arrival order
  };
  void Finish(const std::string& key, std::vector<Member*>& group, const util::Error& err,
              const std::shared_ptr<const std::string>& answer);

  mutable std::mutex mu_;
  // Present while a run of the key is in flight.
  std::unordered_map<std::string, Key> keys_;
};

}  // namespace shared_read
