/*
 * Each waiting party is a Waiter on its own stack, and WaitList queues pointers to them in order
 * of arrival. Park stores either a completion handler or a condition variable, and Wake uses
 * whichever it finds after setting woken_. The mutex that the caller passes in guards these fields
 * and the queue, so a wake cannot slip in between the check and the wait.
 */
#include "coro/waiter.h"

#include <boost/asio/post.hpp>

#include "coro/fiber.h"

namespace coro {

void Waiter::Park(std::unique_lock<std::mutex>& lock) {
  if (Fiber* fiber = Current()) {
    // A Wake that came before Park has already set woken_, so the loop is skipped and nothing is
    // suspended.
    while (!woken_) {
      Suspend(*fiber, [this, fiber, &lock](auto handler) {
        ioc_ = &fiber->ioc;
        resume_.emplace(std::move(handler));
        // The unlock comes last: a Wake on another thread needs this mutex, so it finds resume_
        // and ioc_ filled. Unlocked earlier, it could set woken_ without posting a handler, and
        // the coroutine would stay suspended.
        lock.unlock();
      });
      // The coroutine resumes without the mutex, so it takes it again before woken_ is read.
      lock.lock();
    }
  } else {
    if (!cv_) cv_.emplace();
    cv_->wait(lock, [this] { return woken_; });
  }
  // Uses up the wake, so that the next Park waits for a new one.
  woken_ = false;
}

void Waiter::Wake() {
  woken_ = true;
  if (resume_) {
    // The coroutine resumes on its own io thread, whichever thread wakes it.
    boost::asio::post(*ioc_, [handler = std::move(*resume_)]() mutable { std::move(handler)(); });
    // A moved-from optional still holds a value; without the reset the next Wake would post an
    // empty handler.
    resume_.reset();
  } else if (cv_) {
    cv_->notify_one();
  }
}

void WaitList::Wait(std::unique_lock<std::mutex>& lock) {
  Waiter self;
  // The pointer to a local stays valid because a notifier drops it from the queue under the mutex,
  // and Park needs that mutex to return.
  waiters_.push_back(&self);
  self.Park(lock);
}

void WaitList::NotifyOne() {
  if (waiters_.empty()) return;
  Waiter* first = waiters_.front();
  waiters_.pop_front();
  first->Wake();
}

void WaitList::NotifyAll() {
  for (Waiter* w : waiters_) w->Wake();
  // Clearing after the loop is enough: the mutex is still held, so no woken party can have left
  // Wait yet.
  waiters_.clear();
}

}  // namespace coro
