/*
 * Holds the process's current observer under a mutex; callers get their own shared_ptr, so
 * replacing it never destroys one still in use.
 */
#include "storage/observer.h"

#include <mutex>

namespace storage {
namespace {

struct Slot {
  std::mutex mu;
  std::shared_ptr<Observer> observer;
};

Slot& TheSlot() {
  static Slot slot;
  return slot;
}

}  // namespace

void SetObserver(std::shared_ptr<Observer> observer) {
  std::lock_guard lock(TheSlot().mu);
  TheSlot().observer = std::move(observer);
}

std::shared_ptr<Observer> CurrentObserver() {
  std::lock_guard lock(TheSlot().mu);
  return TheSlot().observer;
}

}  // namespace storage
