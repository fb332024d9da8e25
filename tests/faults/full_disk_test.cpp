// A full disk: a MariaDB of the test's own keeps its data directory on a tmpfs of 64 MB,
// which a ballast file fills under a post load. Every post that was not stored is answered
// with an error, reads go on being answered and the service keeps running; once the ballast
// is removed, posts are stored again without a restart, and every post answered as stored
// is in the table. Run in each mode.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <set>

#include "fault_figures.h"
#include "galera/cluster.h"
#include "reliability_support.h"
#include "support/http_client.h"
#include "support/private_mariadb.h"
#include "support/service_process.h"

namespace faults {
namespace {

using galera_test::WaitFor;
using Kind = reliability::Outcome::Kind;

// A tmpfs of its own mounted on path (made when missing) while the object lives.
class TmpfsMount {
 public:
  TmpfsMount(std::string path, size_t megabytes) : path_(std::move(path)) {
    std::filesystem::create_directories(path_);
    std::string options = fmt::format("size={}m,mode=0755", megabytes);
    mounted_ = ::mount("tmpfs", path_.c_str(), "tmpfs", 0, options.c_str()) == 0;
    if (!mounted_) error_ = std::strerror(errno);
  }
  ~TmpfsMount() {
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
  }
  TmpfsMount(const TmpfsMount&) = delete;
  TmpfsMount& operator=(const TmpfsMount&) = delete;
  bool Mounted() const { return mounted_; }
  const std::string& Error() const { return error_; }
  // Bytes still free for an unprivileged writer.
  unsigned long long Free() const {
    struct statvfs st {};
    if (::statvfs(path_.c_str(), &st) != 0) return 0;
    return static_cast<unsigned long long>(st.f_bavail) * st.f_frsize;
  }

 private:
  std::string path_;
  bool mounted_ = false;
  std::string error_;
};

// Takes every free byte of the file system with one file (the server goes on taking space
// meanwhile, so it grows in steps down to 4 KiB); removing it frees them again.
bool Fill(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  off_t size = 0;
  for (off_t chunk = 1 << 20; chunk >= 4096;) {
    if (::posix_fallocate(fd, size, chunk) == 0) {
      size += chunk;
    } else {
      chunk /= 2;
    }
  }
  ::close(fd);
  return size > 0;
}

class FullDisk : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    const char* ctl = std::getenv("ORVANE_TEST_MYSQL_CTL");
    if (ctl == nullptr) GTEST_SKIP() << "ORVANE_TEST_MYSQL_CTL not set (run through scripts/test)";
    // A small redo log and buffer pool, so that the server fits the small file system.
    db_ = std::make_unique<testsupport::PrivateMariaDb>(
        ctl, "--innodb-log-file-size=8M --innodb-buffer-pool-size=16M");
    mount_ = std::make_unique<TmpfsMount>(db_->Dir() + "/data", 64);
    ASSERT_TRUE(mount_->Mounted()) << "mount tmpfs: " << mount_->Error();
    ASSERT_TRUE(db_->Start()) << "the server on the tmpfs did not start";
  }
  void TearDown() override {
    service_.reset();
    if (db_) db_->Stop();
    mount_.reset();  // the server has stopped: nothing holds the file system any more
    db_.reset();
  }

  std::unique_ptr<testsupport::PrivateMariaDb> db_;
  std::unique_ptr<TmpfsMount> mount_;
  std::unique_ptr<testsupport::ServiceProcess> service_;
};

TEST_P(FullDisk, PostsFailWithAnErrorReadsGoOnAndPostsSucceedOnceSpaceIsFreed) {
  const bool prefork = GetParam();
  const std::string db = "full_disk";
  int port = testsupport::FreePort();
  service_ = std::make_unique<testsupport::ServiceProcess>(
      testsupport::ServiceConfigOn(db_->Env(), port, db, prefork), 2);
  ASSERT_TRUE(service_->WaitForOutput(prefork ? "Child PIDs ... " : "[服务启动完成]", 1,
                                      std::chrono::seconds(60)))
      << service_->Stdout().substr(0, 3000);
  auto list_answers = [&] {
    auto r = testsupport::Fetch(port, "GET", "/bot/type/list");
    return r && r->status == 200 && r->body.starts_with("{\"code\":200");
  };
  ASSERT_TRUE(WaitFor(list_answers));
  ASSERT_TRUE(testsupport::Fetch(port, "POST", "/bot/type/add", {"Content-Type: application/json"},
                                 R"({"name":"disk","active":true})"));

  reliability::PostLoad load({.port = port, .connections = 8, .tag = "fd"});
  load.Start();
  ASSERT_TRUE(WaitFor([&] { return load.Count(Kind::kStored) >= 200; }));

  const std::string ballast = db_->Dir() + "/data/ballast";
  ASSERT_TRUE(Fill(ballast));
  EXPECT_LT(mount_->Free(), 64u << 10);
  Clock::time_point filled = Clock::now();
  // The table's free pages fill first; then every insert fails.
  bool failing = WaitFor([&] { return load.Count(Kind::kError) >= 200; }, std::chrono::seconds(60));
  int reads = 0, reads_answered = 0;
  for (; reads < 20; ++reads) reads_answered += list_answers() ? 1 : 0;
  int stored_while_full = load.Count(Kind::kStored);
  Clock::time_point freed = Clock::now();
  std::filesystem::remove(ballast);
  int errors_at_free = load.Count(Kind::kError);
  bool recovered = WaitFor([&] { return load.Count(Kind::kStored) >= stored_while_full + 200; },
                           std::chrono::seconds(60));
  load.Stop();
  double stored_again = AnsweredAgainSeconds(load.Outcomes(), freed);

  // Reports answered with an error that are in the table all the same.
  int error_but_stored = 0;
  std::set<std::string> descriptions;
  for (const auto& row : testsupport::QueryRows(
           db_->Env(), db,
           "SELECT description FROM location_record WHERE description LIKE 'fd-%'")) {
    descriptions.insert(row[0]);
  }
  std::vector<reliability::Outcome> outcomes = load.Outcomes();
  for (const auto& o : outcomes) {
    if (o.kind == Kind::kError && descriptions.contains(fmt::format("fd-{}", o.n))) {
      ++error_but_stored;
    }
  }
  std::string first_error;
  for (const auto& o : outcomes) {
    if (o.kind == Kind::kError) {
      first_error = o.detail;
      break;
    }
  }
  Figures f = Count(db_->Env(), db, {{"A", "fd", outcomes}});
  std::cout << Line(std::string("full disk (") + (prefork ? "prefork" : "single") + ")", f,
                    fmt::format("reads answered while full {}/{}; errors before the space was "
                                "freed {}, answered with an error but stored {}; stored again "
                                "{:.2f} s after the space was freed; first error \"{}\"",
                                reads_answered, reads, errors_at_free, error_but_stored,
                                stored_again, first_error))
            << std::endl;
  EXPECT_TRUE(failing) << "posts did not fail on the full disk";
  EXPECT_TRUE(recovered) << "posts did not succeed again once space was freed";
  EXPECT_EQ(reads_answered, reads);
  EXPECT_EQ(f.lost, 0);
  EXPECT_EQ(f.doubled, 0);
  EXPECT_EQ(f.other, 0) << "every post gets an answer";
  for (const auto& p : f.problems) ADD_FAILURE() << p;
  EXPECT_GT(f.errors, 0);
  EXPECT_EQ(testsupport::CountOf(first_error, "is full"), 1) << first_error;
  EXPECT_TRUE(service_->Running());
  (void)filled;
}

INSTANTIATE_TEST_SUITE_P(Modes, FullDisk, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Prefork" : "Single"; });

}  // namespace
}  // namespace faults
