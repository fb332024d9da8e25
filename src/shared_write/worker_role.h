// The part a prefork worker takes in its set's location writes when they go to a cluster:
// the set's first worker runs the hub and writes for all, every other worker hands its
// writes to that hub. Posts from the whole host then meet in one group at a time instead of
// one per worker: on a Galera cluster every transaction in flight to a node slows the
// others' certification and commit, so few large groups store far more than many small
// ones. On a single server each worker keeps writing its own groups.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "shared_write/hub.h"
#include "shared_write/relay_client.h"

namespace shared_write {

// The environment entry that names a worker set's hub (an abstract local socket name).
inline constexpr const char* kHubNameEnv = "ORVANE_LOCATION_HUB";

// A name no other set on the host uses.
std::string NewHubName();

class WorkerRole {
 public:
  // The role the environment gives this worker; none without a hub name or when the data
  // source is no cluster. Called once the data sources are open and before requests are
  // served.
  static std::unique_ptr<WorkerRole> Take(int worker_index);
  // Called after the worker's own requests have drained, before the data sources close: a
  // relaying worker stops handing over; the hub serves the set's other workers until they
  // have gone or patience has passed.
  void End(std::chrono::milliseconds patience);
  ~WorkerRole();

 private:
  WorkerRole() = default;
  std::unique_ptr<Hub> hub_;
  std::shared_ptr<RelayClient> relay_;
};

}  // namespace shared_write
