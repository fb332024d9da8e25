// Park and wake: a party waits, under a mutex that it holds, for another party to wake it.
// In a coroutine the wait suspends the coroutine (the mutex is released first, never held
// across the suspension); on a plain thread it waits on a condition variable. Waking
// works from any thread.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/io_context.hpp>

namespace coro {

class Waiter {
 public:
  Waiter() = default;
  Waiter(const Waiter&) = delete;
  Waiter& operator=(const Waiter&) = delete;

  // Releases lock (which guards this waiter) until Wake was called, then takes it again.
  // Returns at once when Wake was called since the last Park.
  void Park(std::unique_lock<std::mutex>& lock);
  // Ends the Park in progress or the next one; called with the same mutex held.
  void Wake();

 private:
  bool woken_ = false;
  // A suspended coroutine's completion handler and its io_context.
  boost::asio::io_context* ioc_ = nullptr;
  std::optional<boost::asio::any_completion_handler<void()>> resume_;
  // Only made for a thread that parks.
  std::optional<std::condition_variable> cv_;
};

// Parties that wait for the same thing, woken one at a time or all (like a condition
// variable whose waiters may be coroutines). Every call is made with the same mutex held.
class WaitList {
 public:
  // Waits once until woken (callers check their condition again, as with a condition
  // variable).
  void Wait(std::unique_lock<std::mutex>& lock);
  void NotifyOne();
  void NotifyAll();

 private:
  std::deque<Waiter*> waiters_;
};

}  // namespace coro
