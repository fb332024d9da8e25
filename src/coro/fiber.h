// Stackful coroutines on an io thread: a handler that waits on the database or on a slow
// client runs as a coroutine on its connection's io_context, and every wait below it
// (a socket, a timer, a free connection, a group of writes) suspends the coroutine instead
// of the thread, so the io thread serves other connections meanwhile. Code that is not in
// a coroutine (start-up, background threads) keeps waiting by blocking.
#pragma once

#include <functional>
#include <utility>

#include <boost/asio/async_result.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/spawn.hpp>

namespace coro {

using Yield = boost::asio::basic_yield_context<boost::asio::io_context::executor_type>;

// The coroutine running on this thread, as seen from the code it runs.
struct Fiber {
  Yield yield;
  boost::asio::io_context& ioc;
};

// The running coroutine; nullptr on a plain thread and in ordinary handlers.
Fiber* Current();

// Runs fn as a coroutine on ioc (started from ioc's own thread), with a stack taken from
// that thread's pool of stacks. Called from a coroutine, the new one starts once the
// caller suspends or ends.
void Spawn(boost::asio::io_context& ioc, std::function<void()> fn);

namespace detail {
// Marks fiber as running (or none), returning the one marked before.
Fiber* Enter(Fiber* fiber);
}  // namespace detail

// Suspends fiber until the completion handler (signature void()) that start receives is
// called; start must arrange that it is called on fiber's io thread, and only once. No
// lock may be held across it.
template <typename Start>
void Suspend(Fiber& fiber, Start&& start) {
  Fiber* self = detail::Enter(nullptr);
  boost::asio::async_initiate<const Yield&, void()>(
      [&start](auto handler) { std::forward<Start>(start)(std::move(handler)); }, fiber.yield);
  detail::Enter(self);
}

}  // namespace coro
