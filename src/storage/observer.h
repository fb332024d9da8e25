// The hook through which a feature watches the storage layer (metrics): connections opened
// and closed, lent and given back, borrowers that had to wait, and the duration and outcome
// of each data-source operation. Pools and data sources take the observer that is set when
// they are made, so that a pool's figures always pair up.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string_view>

namespace storage {

// Called from any thread; must not block.
class Observer {
 public:
  virtual ~Observer() = default;
  // delta +1 when a connection was opened, -1 when one was closed.
  virtual void ConnectionsOpen(int delta) = 0;
  // delta +1 when a connection was lent out, -1 when it came back.
  virtual void ConnectionsInUse(int delta) = 0;
  // A borrower found every connection lent out and waited this long.
  virtual void PoolWaited(std::chrono::nanoseconds waited) = 0;
  // One operation of a data source (its name, such as "record_location"), how long it took
  // and whether it failed.
  virtual void OperationDone(std::string_view operation, std::chrono::nanoseconds took,
                             bool failed) = 0;
  // A data source with several connection strings now uses the one at index (0: the first
  // listed); told at its start and on every change. The string itself is never told.
  virtual void ServerInUse(size_t index) { (void)index; }
  // A group of location writes went out together with this many rows (1: a lone write).
  virtual void LocationGroupWritten(size_t rows) { (void)rows; }
};

// The observer for pools and data sources made from now on (none: nothing is told).
void SetObserver(std::shared_ptr<Observer> observer);
std::shared_ptr<Observer> CurrentObserver();

// Times one operation and tells observer (when there is one) how it ended.
class OperationTimer {
 public:
  OperationTimer(Observer* observer, std::string_view operation)
      : observer_(observer), operation_(operation) {
    if (observer_ != nullptr) start_ = std::chrono::steady_clock::now();
  }
  // Reports the outcome and passes it on.
  template <typename E>
  E Done(E outcome) {
    if (observer_ != nullptr) {
      observer_->OperationDone(operation_, std::chrono::steady_clock::now() - start_,
                               static_cast<bool>(outcome));
    }
    return outcome;
  }

 private:
  Observer* observer_;
  std::string_view operation_;
  std::chrono::steady_clock::time_point start_;
};

}  // namespace storage
