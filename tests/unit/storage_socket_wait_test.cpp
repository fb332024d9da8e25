// The database socket's registration with an io thread's reactor: kept between waits, and
// taken back by an io_context that ends before the socket does.
#include <gtest/gtest.h>
#include <mysql.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <memory>

#include "coro/fiber.h"
#include "storage/mysql/socket_wait.h"

namespace {

// How many descriptors other than fd refer to fd's socket (the reactor's copies of it).
int CopiesOf(int fd) {
  struct stat original {};
  if (::fstat(fd, &original) != 0) return -1;
  int copies = 0;
  for (int other = 0; other < 1024; ++other) {
    struct stat st {};
    if (other != fd && ::fstat(other, &st) == 0 && st.st_dev == original.st_dev &&
        st.st_ino == original.st_ino) {
      ++copies;
    }
  }
  return copies;
}

int WaitReadOn(boost::asio::io_context& ioc, mysqlds::SocketWait& wait, int fd) {
  int events = -1;
  coro::Spawn(ioc, [&] { events = wait.Wait(fd, MYSQL_WAIT_READ, 0); });
  ioc.restart();
  ioc.run();
  return events;
}

TEST(SocketWait, AnEndingIoContextTakesBackTheRegistrationOfASocketThatLivesOn) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  ASSERT_EQ(::write(pair[1], "x", 1), 1);  // stays unread: every wait below is ready at once
  {
    mysqlds::SocketWait wait;
    auto first = std::make_unique<boost::asio::io_context>();
    EXPECT_EQ(WaitReadOn(*first, wait, pair[0]), MYSQL_WAIT_READ);
    EXPECT_EQ(WaitReadOn(*first, wait, pair[0]), MYSQL_WAIT_READ);
    EXPECT_EQ(wait.RegisteredWith(), first.get());
    EXPECT_EQ(CopiesOf(pair[0]), 1);  // one copy, kept between the waits
    first.reset();
    EXPECT_EQ(CopiesOf(pair[0]), 0);  // released by the io_context's end
    boost::asio::io_context second;
    EXPECT_EQ(WaitReadOn(second, wait, pair[0]), MYSQL_WAIT_READ);
    EXPECT_EQ(wait.RegisteredWith(), &second);
    EXPECT_EQ(CopiesOf(pair[0]), 1);
  }
  EXPECT_EQ(CopiesOf(pair[0]), 0);
  ::close(pair[0]);
  ::close(pair[1]);
}

}  // namespace
