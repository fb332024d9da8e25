// A server that hangs (SIGSTOP: its connections stay open and nothing answers). With several
// connection strings the check finds it within about a second: the requests move on, and
// statements in flight on it are cut, a read to run again on the next server, a write to be
// answered with the error and not sent again; after the resume the requests return to it.
// With one connection string a request gets the client's error within the read timeout.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "storage_fixture.h"
#include "support/private_mariadb.h"

namespace storage_test {
namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

template <class Pred>
bool WaitFor(Pred pred, std::chrono::milliseconds limit) {
  auto deadline = Clock::now() + limit;
  while (!pred()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Whether every thread of process pid is stopped.
bool AllThreadsStopped(pid_t pid) {
  std::error_code ec;
  int threads = 0;
  for (const auto& task :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream stat(task.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    size_t close = text.rfind(')');  // the state follows the command name in parentheses
    if (close == std::string::npos || close + 2 >= text.size() || text[close + 2] != 'T') {
      return false;
    }
    ++threads;
  }
  return threads > 0;
}

// Stops a server process with SIGSTOP while it lives (returning once every thread of it has
// stopped); resumes it when it ends, also when a test fails midway.
class Frozen {
 public:
  explicit Frozen(pid_t pid) : pid_(pid) {
    frozen_ = pid_ > 0 && ::kill(pid_, SIGSTOP) == 0 &&
              WaitFor([&] { return AllThreadsStopped(pid_); }, std::chrono::seconds(5));
  }
  ~Frozen() { Thaw(); }
  Frozen(const Frozen&) = delete;
  Frozen& operator=(const Frozen&) = delete;
  bool ok() const { return frozen_; }
  void Thaw() {
    if (frozen_) ::kill(pid_, SIGCONT);
    frozen_ = false;
  }

 private:
  pid_t pid_;
  bool frozen_ = false;
};

class HungServerTest : public StorageTest {
 protected:
  void SetUp() override {
    StorageTest::SetUp();
    const char* ctl = std::getenv("ORVANE_TEST_MYSQL_CTL");
    if (ctl == nullptr) GTEST_SKIP() << "ORVANE_TEST_MYSQL_CTL not set (run through scripts/test)";
    hung_db_ = std::make_unique<testsupport::PrivateMariaDb>(ctl);
    ASSERT_TRUE(hung_db_->Start());
    const testsupport::MysqlEnv& env = hung_db_->Env();
    hung_ = Server{env.host, std::to_string(env.port), env.user, env.password};
  }
  void TearDown() override {
    StorageTest::TearDown();
    hung_db_.reset();
  }
  pid_t HungPid() const {
    std::ifstream in(hung_db_->Dir() + "/mysqld.pid");
    pid_t pid = 0;
    in >> pid;
    return pid;
  }

  std::unique_ptr<testsupport::PrivateMariaDb> hung_db_;
  Server hung_;
};

TEST_F(HungServerTest, InFlightStatementsAreCutReadsRunOnTheNextServerWritesAreNotResent) {
  // The tables on the second server too (the synchronisation runs on the server in use).
  Opened({server_.Conn(db_)}).Close();
  mysqlds::DataSource& ds = Opened({hung_.Conn(db_), server_.Conn(db_)});
  ASSERT_EQ(ds.group().InUse(), 0u);
  ASSERT_FALSE(ds.AddBotType({"1", "on-the-second", true}));
  // The same row on the second server, so that a read run there has something to show.
  admin_->Query("INSERT INTO " + Table("bot_type") + " (id, name, active) VALUES (2, 'second', 1)");

  // Locks held on the first server keep a read and a write waiting there, in flight: a
  // table lock for the read, an uncommitted row of the same id for the insert (which so
  // waits in its execution, after its statement was sent).
  Admin table_locker(hung_), row_locker(hung_), watcher(hung_);
  ASSERT_TRUE(table_locker.ok() && row_locker.ok() && watcher.ok()) << table_locker.error();
  // Our read waits for the table lock; our insert is being executed (it waits for the row
  // lock, but the server does not always show that wait as a LOCK WAIT transaction: seen in
  // state "Update" with none listed).
  const std::string kTableWaits =
      "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE STATE LIKE 'Waiting for table%'";
  const std::string kRowWaits =
      "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE COMMAND = 'Execute' AND "
      "INFO LIKE 'INSERT INTO `location_record` (`id`, `callback_time`%'";
  std::future<std::pair<util::Error, std::vector<model::BotType>>> read;
  std::future<util::Error> write;
  std::string id;
  // On a loaded machine the check once took the first server for failed before the read
  // reached it (its answer came after 1 s), and the read ran on the second one unblocked:
  // then the locks are let go and the set-up is made again, at most three times.
  std::string why;
  bool both_waiting = false;
  for (int attempt = 0; attempt < 3 && !both_waiting; ++attempt) {
    ASSERT_TRUE(WaitFor([&] { return ds.group().InUse() == 0; }, std::chrono::seconds(10)));
    id = std::to_string(77 + attempt);
    table_locker.Query("LOCK TABLES `" + db_ + "`.`bot_type` WRITE");
    row_locker.Query("BEGIN; INSERT INTO `" + db_ + "`.`location_record` (id) VALUES (" + id + ")");
    read = std::async(std::launch::async, [&] {
      std::vector<model::BotType> types;
      util::Error err = ds.GetAllBotTypes(&types);
      return std::make_pair(err, types);
    });
    write = std::async(std::launch::async, [&, id] {
      model::LocationRecord record;
      record.Id = id;
      record.Description = "cut";
      return ds.RecordLocation(record);
    });
    both_waiting = WaitFor(
        [&] { return watcher.Scalar(kTableWaits) == "1" && watcher.Scalar(kRowWaits) == "1"; },
        std::chrono::seconds(10));
    if (both_waiting) break;
    why += fmt::format(
        "attempt {}: table waits {}, row waits {}, server in use {}, read {}; processes:\n",
        attempt, watcher.Scalar(kTableWaits), watcher.Scalar(kRowWaits), ds.group().InUse(),
        read.wait_for(std::chrono::seconds(0)) == std::future_status::ready ? "ended" : "running");
    for (const auto& row :
         watcher.Query("SELECT STATE, INFO FROM information_schema.PROCESSLIST")) {
      why += (row[0] ? *row[0] : "NULL") + " | " + (row[1] ? *row[1] : "NULL") + "\n";
    }
    table_locker.Query("UNLOCK TABLES");  // lets the read and the write end
    row_locker.Query("ROLLBACK");
    read.wait();
    write.wait();
    admin_->Query("DELETE FROM " + Table("location_record"));
  }
  ASSERT_TRUE(both_waiting) << "the read and the write do not wait on the first server:\n" << why;

  Frozen frozen(HungPid());
  ASSERT_TRUE(frozen.ok());
  Clock::time_point since = Clock::now();
  // Well within the client's read timeout (10 s by default): the check's timeout is 1 s.
  ASSERT_EQ(read.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  auto [read_err, types] = read.get();
  double read_s = SecondsSince(since);
  ASSERT_EQ(write.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  util::Error write_err = write.get();
  EXPECT_FALSE(read_err) << read_err.Text();
  ASSERT_EQ(types.size(), 1u);
  EXPECT_EQ(types[0].Name, "second") << "the read ran again on the second server";
  EXPECT_TRUE(write_err) << "a cut write is answered with the error";
  EXPECT_EQ(admin_->Scalar("SELECT COUNT(*) FROM " + Table("location_record")), "0")
      << "a cut write is not sent to the next server";
  EXPECT_EQ(ds.group().InUse(), 1u);
  std::cout << "[ figures ] read answered by the second server " << read_s
            << " s after the first one froze\n";

  frozen.Thaw();
  table_locker.Query("UNLOCK TABLES");
  row_locker.Query("ROLLBACK");
  EXPECT_TRUE(WaitFor([&] { return ds.group().InUse() == 0; }, std::chrono::seconds(10)))
      << "the requests return to the first server once it answers";
  std::vector<model::BotType> after;
  EXPECT_FALSE(ds.GetAllBotTypes(&after));
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].Name, "on-the-second");
  ds.Close();
}

TEST_F(HungServerTest, WithOneConnectionStringAHungServerAnswersTheClientsErrorInTime) {
  mysqlds::DataSource& ds = Opened({hung_.Conn(db_, "charset=utf8mb4&readTimeout=2s")});
  std::vector<model::BotType> types;
  ASSERT_FALSE(ds.GetAllBotTypes(&types));
  {
    Frozen frozen(HungPid());
    ASSERT_TRUE(frozen.ok());
    // One request on the pooled connection, one that must connect anew.
    for (int i = 0; i < 2; ++i) {
      Clock::time_point since = Clock::now();
      auto read = std::async(std::launch::async, [&] { return ds.GetAllBotTypes(&types); });
      ASSERT_EQ(read.wait_for(std::chrono::seconds(15)), std::future_status::ready)
          << "the request is held";
      util::Error err = read.get();
      double took = SecondsSince(since);
      EXPECT_TRUE(err) << "request " << i << " after " << took << " s";
      EXPECT_NE(err.Text().find("Lost connection"), std::string::npos) << err.Text();
      // Two tries of the read (the second on a new connection) within the timeouts.
      EXPECT_LT(took, 2 * 2 + 3 + 1.5) << err.Text();
    }
  }
  EXPECT_TRUE(WaitFor([&] { return !ds.GetAllBotTypes(&types); }, std::chrono::seconds(10)))
      << "requests succeed again once the server answers";
  ds.Close();
}

}  // namespace
}  // namespace storage_test
