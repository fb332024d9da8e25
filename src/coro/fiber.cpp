#include "coro/fiber.h"

#include <boost/asio/post.hpp>
#include <boost/context/pooled_fixedsize_stack.hpp>
#include <exception>

namespace coro {
namespace {

thread_local Fiber* t_current = nullptr;

// The stack of a handler's coroutine: its JSON writing, the database client and the
// logger run on it. Sanitizers need far more room for their shadow frames.
#if defined(__SANITIZE_ADDRESS__)
constexpr size_t kStackSize = 1024 * 1024;
#else
constexpr size_t kStackSize = 256 * 1024;
#endif

// Stacks are kept for reuse by each io thread: a request takes no new mapping.
boost::context::pooled_fixedsize_stack& ThreadStacks() {
  thread_local boost::context::pooled_fixedsize_stack stacks(kStackSize, 8);
  return stacks;
}

}  // namespace

Fiber* Current() { return t_current; }

Fiber* detail::Enter(Fiber* fiber) { return std::exchange(t_current, fiber); }

void Spawn(boost::asio::io_context& ioc, std::function<void()> fn) {
  if (Current() != nullptr) {
    // Started from a coroutine, the new one would run at once inside it and leave it marked
    // as no coroutine once it suspends: it starts from the io thread's queue instead.
    boost::asio::post(ioc, [&ioc, fn = std::move(fn)]() mutable { Spawn(ioc, std::move(fn)); });
    return;
  }
  boost::asio::spawn(
      ioc.get_executor(), std::allocator_arg, ThreadStacks(),
      [&ioc, fn = std::move(fn)](Yield yield) {
        Fiber fiber{yield, ioc};
        Fiber* outer = detail::Enter(&fiber);
        fn();
        detail::Enter(outer);
      },
      [](std::exception_ptr e) {
        if (e) std::rethrow_exception(e);
      });
}

}  // namespace coro
