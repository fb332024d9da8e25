// Concurrent use of the MySQL data source: adds of one name serialised across connection
// groups (as across processes), a pool that never opens more than its bound, and
// connections that stay with the io thread that used them, and outlive it safely.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include <boost/asio/io_context.hpp>

#include "coro/fiber.h"
#include "storage_fixture.h"

namespace storage_test {
namespace {

class ConcurrencyTest : public StorageTest {};

// Runs fn as a coroutine on ioc, to its end.
void RunOn(boost::asio::io_context& ioc, std::function<void()> fn) {
  coro::Spawn(ioc, std::move(fn));
  ioc.restart();
  ioc.run();
}

TEST_F(ConcurrencyTest, FiftyConcurrentAddsOfOneNameStoreOneRow) {
  // Two groups stand for two processes: the lock must hold across them.
  mysqlds::DataSource& a = Opened({}, 25);
  mysqlds::DataSource& b = Make({}, 25);
  ASSERT_FALSE(b.Open(database::OpenMode::kConnectOnly));
  // Open every connection first, so that the adds below meet at the server together.
  {
    std::vector<mysqlds::Lease> leases(50);
    for (int i = 0; i < 50; ++i) {
      util::Error err = (i % 2 ? a : b).group().Primary().Acquire(&leases[i]);
      ASSERT_FALSE(err) << err.Text();
    }
  }
  std::mutex mu;
  std::map<std::string, int> answers;
  std::vector<std::thread> threads;
  std::atomic<bool> go{false};
  for (int i = 0; i < 50; ++i) {
    threads.emplace_back([&, i] {
      while (!go.load()) std::this_thread::yield();
      util::Error err = (i % 2 ? a : b).AddBotType({std::to_string(i), "same", true});
      std::lock_guard lock(mu);
      ++answers[err ? err.Text() : "OK"];
    });
  }
  go = true;
  for (auto& t : threads) t.join();
  EXPECT_EQ(answers, (std::map<std::string, int>{{"OK", 1}, {"类型 same 已存在", 49}}));
  EXPECT_EQ(admin_->Scalar("SELECT COUNT(*) FROM " + Table("bot_type")), "1");
}

TEST_F(ConcurrencyTest, ThePoolWaitsInsteadOfOpeningBeyondItsBound) {
  mysqlds::DataSource& ds = Opened({}, 3);
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  std::atomic<size_t> most{0};
  for (int i = 0; i < 24; ++i) {
    threads.emplace_back([&, i] {
      for (int n = 0; n < 20; ++n) {
        model::LocationRecord r;
        r.Id = fmt::format("{}-{}", i, n);
        if (ds.RecordLocation(r)) ++failures;
        size_t open = ds.group().Primary().OpenCount();
        size_t seen = most.load();
        while (open > seen && !most.compare_exchange_weak(seen, open)) {
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_LE(most.load(), 3u);
  EXPECT_EQ(admin_->Scalar("SELECT COUNT(*) FROM " + Table("location_record")), "480");
  // The server agrees: this test's database has at most three client connections.
  EXPECT_LE(std::stoi(admin_->Scalar(fmt::format(
                "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE DB = '{}'", db_))),
            3);
}

TEST_F(ConcurrencyTest, ConnectionsStayWithTheirIoThreadAndOutliveIt) {
  mysqlds::DataSource& ds = Opened({}, 2);
  mysqlds::Pool& pool = ds.group().Primary();
  auto ping_two = [&pool] {
    mysqlds::Lease first, second;
    ASSERT_FALSE(pool.Acquire(&first));
    ASSERT_FALSE(pool.Acquire(&second));
    EXPECT_FALSE(first->Ping());
    EXPECT_FALSE(second->Ping());
  };
  auto a = std::make_unique<boost::asio::io_context>();
  boost::asio::io_context b;
  RunOn(*a, ping_two);
  // b takes one of a's connections and returns it last.
  RunOn(b, [&pool] {
    mysqlds::Lease lease;
    ASSERT_FALSE(pool.Acquire(&lease));
    EXPECT_FALSE(lease->Ping());
  });
  RunOn(*a, [&pool, &a] {
    mysqlds::Lease lease;
    ASSERT_FALSE(pool.Acquire(&lease));
    EXPECT_EQ(lease->RegisteredWith(), a.get());
  });
  // a ends while its connection is idle; the connection serves b and a plain thread next,
  // and closes with the pool.
  a.reset();
  RunOn(b, ping_two);
  std::vector<model::BotType> list;
  EXPECT_FALSE(ds.GetAllBotTypes(&list));
  EXPECT_FALSE(ds.Close());
}

TEST_F(ConcurrencyTest, AClosedPoolRefusesBorrowersWithTheClosedText) {
  mysqlds::DataSource& ds = Opened();
  ASSERT_FALSE(ds.Close());
  std::vector<model::BotType> list;
  EXPECT_EQ(ds.GetAllBotTypes(&list).Text(), "sql: database is closed");
  EXPECT_FALSE(ds.Close());  // closing again does nothing
}

}  // namespace
}  // namespace storage_test
