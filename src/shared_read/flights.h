// Identical reads share their trip to the database. A read that finds no run of its key
// forming starts one: before it sends its statement it lets its io thread take the other
// requests that are ready (again, up to a few times, until two passes in a row brought
// nobody), and the same reads among them (from any thread) join it. Its answer is then
// copied to each of them. A read joins only a run whose statement is not yet
// sent, so every answer is as fresh as a run of its own would be, and no read waits for
// another run to end. On a plain thread every read runs alone, at once.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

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

  // Keys with a run forming (for tests).
  size_t Forming() const;

 private:
  struct Member;
  struct Group;

  mutable std::mutex mu_;
  // The run of each key that still takes members.
  std::unordered_map<std::string, Group*> forming_;
};

}  // namespace shared_read
