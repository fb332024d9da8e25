// Coroutines on an io_context: one started from inside another must not run inside it, or
// the starter is taken for a plain thread once the new one suspends (its waits would then
// block the io thread).
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <vector>

#include "coro/fiber.h"
#include "coro/sleep.h"

namespace {

TEST(Fiber, ACoroutineStartedFromAnotherLeavesItACoroutine) {
  boost::asio::io_context ioc;
  std::vector<const char*> order;
  bool starter_still_coroutine = false;
  coro::Spawn(ioc, [&] {
    coro::Spawn(ioc, [&] {
      order.push_back("started");
      coro::YieldOnce();
      order.push_back("resumed");
    });
    starter_still_coroutine = coro::Current() != nullptr;
    order.push_back("starter goes on");
  });
  ioc.run();
  EXPECT_TRUE(starter_still_coroutine);
  EXPECT_EQ(order, (std::vector<const char*>{"starter goes on", "started", "resumed"}));
}

}  // namespace
