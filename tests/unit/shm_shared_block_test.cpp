/*
 * Checks that a memory block made by one process can be attached and changed by another through
 * its descriptor, and that an attach is refused when the size or the descriptor text does not fit.
 */
#include "shm/shared_block.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>

namespace {

struct Counters {
  std::atomic<uint64_t> a;
  std::atomic<uint64_t> b;
};

TEST(SharedBlock, AnotherProcessSeesAndChangesTheSameWords) {
  std::unique_ptr<shm::SharedBlock> block;
  ASSERT_FALSE(shm::SharedBlock::Create("test", sizeof(Counters), &block));
  Counters* c = block->As<Counters>();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->a.load(), 0u);  // zero-filled
  c->a = 41;

  // A child attaches through a copy of the descriptor named by an environment variable,
  // as a prefork worker does.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  // The child leaves by _exit, so the test runner it was forked from does not go on running in it.
  // Status 2 means the attach failed, 3 a first word other than 41.
  if (pid == 0) {
    int copy = dup(block->Fd());
    setenv("TEST_SHARED_FD", std::to_string(copy).c_str(), 1);
    std::unique_ptr<shm::SharedBlock> mine;
    if (shm::SharedBlock::AttachFromEnv("TEST_SHARED_FD", sizeof(Counters), &mine)) _exit(2);
    Counters* m = mine->As<Counters>();
    _exit(m->a.fetch_add(1) == 41 ? 0 : 3);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(c->a.load(), 42u);
}

TEST(SharedBlock, AttachRefusesWhatIsNoBlockOfTheSize) {
  std::unique_ptr<shm::SharedBlock> block;
  ASSERT_FALSE(shm::SharedBlock::Create("small", 8, &block));
  std::unique_ptr<shm::SharedBlock> other;
  // The block was made with 8 bytes, so an attach that expects 4096 must return an error.
  EXPECT_TRUE(shm::SharedBlock::Attach(dup(block->Fd()), 4096, &other));
  EXPECT_EQ(block->As<Counters>(), nullptr);  // 16 bytes do not fit in 8

  for (const char* bad : {"", "x", "-1", "12a"}) {
    setenv("TEST_SHARED_FD", bad, 1);
    EXPECT_TRUE(shm::SharedBlock::AttachFromEnv("TEST_SHARED_FD", 8, &other)) << bad;
  }
  unsetenv("TEST_SHARED_FD");
  EXPECT_TRUE(shm::SharedBlock::AttachFromEnv("TEST_SHARED_FD", 8, &other));
}

}  // namespace
