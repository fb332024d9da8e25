/*
 * Both pauses ask Current() first. With a coroutine running, they pass its completion handler to
 * its io_context through Suspend; without one, SleepFor blocks the thread and YieldOnce does
 * nothing.
 */
#include "coro/sleep.h"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <thread>

#include "coro/fiber.h"

namespace coro {

void SleepFor(std::chrono::microseconds duration) {
  Fiber* fiber = Current();
  if (fiber == nullptr) {
    std::this_thread::sleep_for(duration);
    return;
  }
  boost::asio::steady_timer timer(fiber->ioc, duration);
  // The timer sits on the coroutine's own stack, which stays in place during the suspension, so
  // the captured reference is valid until the wait completes.
  Suspend(*fiber, [&timer](auto handler) {
    // Suspend's handler takes no arguments, so the wait's error code is dropped here.
    timer.async_wait(
        [h = std::move(handler)](boost::system::error_code) mutable { std::move(h)(); });
  });
}

void YieldOnce() {
  Fiber* fiber = Current();
  if (fiber == nullptr) return;
  Suspend(*fiber, [fiber](auto handler) { boost::asio::post(fiber->ioc, std::move(handler)); });
}

}  // namespace coro
