// The configuration watcher, in process: which changes of the file's directory re-read the
// file and run the change handler, and what ends watching (the directory going away).
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "config_test_files.h"
#include "startup/reader.h"
#include "support/stdout_capture.h"

namespace config {
namespace {

using config_test::TempDir;
using config_test::WriteFile;

// How long a wait for the event thread may take before the test gives up. It bounds a
// wait; it does not measure speed.
constexpr auto kPatience = std::chrono::seconds(20);

struct Call {
  std::string path;
  std::string text;  // the reader's text when the handler ran
};

class ConfigWatcher : public ::testing::Test {
 protected:
  // Reads the configuration file of dir_ and starts watching it.
  void Start() {
    reader_.AddSearchDirectory(dir_.path());
    ASSERT_FALSE(reader_.Read());
    reader_.SetChangeHandler([this](const std::string& path) {
      std::lock_guard lock(mu_);
      calls_.push_back({path, reader_.Text()});
      cv_.notify_all();
    });
    reader_.StartWatching();
    ASSERT_TRUE(reader_.Watching());
  }

  // Waits until the handler ran at least n times; returns the calls seen so far.
  std::vector<Call> WaitForCalls(std::size_t n) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, kPatience, [&] { return calls_.size() >= n; });
    return calls_;
  }

  // Waits until a call satisfies pred; returns the calls seen so far.
  template <typename Pred>
  std::vector<Call> WaitForCallWhere(Pred pred) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, kPatience, [&] { return std::any_of(calls_.begin(), calls_.end(), pred); });
    return calls_;
  }

  std::string Addr() const {
    Conf conf;
    EXPECT_FALSE(reader_.Decode(&conf));
    return conf.Server ? conf.Server->Addr : "";
  }

  // Appends text with a single write, which the kernel reports as one modification.
  static void Append(const std::string& path, const std::string& text) {
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(fd);
  }

  TempDir dir_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Call> calls_;
  Reader reader_;  // declared last: destroyed first, so its event thread stops before the rest
};

TEST_F(ConfigWatcher, WritingTheFileRunsTheHandler) {
  WriteFile(dir_ / "config.toml", "[Server]\nAddr = 'one'\n");
  Start();
  Append(dir_ / "config.toml", "ServerHeader = 'h'\n");
  std::vector<Call> calls = WaitForCalls(1);
  ASSERT_GE(calls.size(), 1u);
  EXPECT_EQ(calls[0].path, reader_.File());
  EXPECT_EQ(calls[0].text, "[Server]\nAddr = 'one'\nServerHeader = 'h'\n");
}

TEST_F(ConfigWatcher, SavingByRenameRunsTheHandler) {
  WriteFile(dir_ / "config.toml", "[Server]\nAddr = 'one'\n");
  Start();
  WriteFile(dir_ / "config.toml.new", "[Server]\nAddr = 'two'\n");
  std::filesystem::rename(dir_ / "config.toml.new", dir_ / "config.toml");
  std::vector<Call> calls = WaitForCalls(1);
  ASSERT_GE(calls.size(), 1u);
  EXPECT_EQ(calls[0].path, reader_.File());
  EXPECT_EQ(Addr(), "two");
}

// Waits until a call carries text; the calls seen so far.
// The attribute change comes first: had it run the handler, a call would carry the old text.
TEST_F(ConfigWatcher, AttributeChangeDoesNotRunTheHandlerAndARecreatedFileIsRead) {
  WriteFile(dir_ / "config.toml", "[Server]\nAddr = 'one'\n");
  Start();
  ASSERT_EQ(::chmod((dir_ / "config.toml").c_str(), 0600), 0);
  std::filesystem::remove(dir_ / "config.toml");
  WriteFile(dir_ / "config.toml", "[Server]\nAddr = 'two'\n");
  std::vector<Call> calls =
      WaitForCallWhere([](const Call& c) { return c.text.find("two") != c.text.npos; });
  ASSERT_FALSE(calls.empty());
  for (const Call& c : calls) {
    EXPECT_EQ(c.path, reader_.File());
    EXPECT_EQ(c.text.find("one"), std::string::npos) << c.text;
  }
  EXPECT_EQ(Addr(), "two");
  EXPECT_TRUE(reader_.Watching());

  // A file moved in from another directory under the name is read as well.
  TempDir elsewhere;
  WriteFile(elsewhere / "staged.toml", "[Server]\nAddr = 'three'\n");
  std::filesystem::remove(dir_ / "config.toml");
  std::filesystem::rename(elsewhere / "staged.toml", dir_ / "config.toml");
  WaitForCallWhere([](const Call& c) { return c.text.find("three") != c.text.npos; });
  EXPECT_EQ(Addr(), "three");
}

TEST_F(ConfigWatcher, RemovingTheDirectoryEndsWatchingWithAnErrorEntry) {
  WriteFile(dir_ / "sub/config.toml", "[Server]\nAddr = 'one'\n");
  reader_.AddSearchDirectory(dir_ / "sub");
  ASSERT_FALSE(reader_.Read());
  reader_.StartWatching();
  ASSERT_TRUE(reader_.Watching());
  testsupport::CaptureOutput();
  ::testing::internal::CaptureStderr();
  std::filesystem::remove_all(dir_ / "sub");
  for (auto deadline = std::chrono::steady_clock::now() + kPatience;
       reader_.Watching() && std::chrono::steady_clock::now() < deadline;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::string err = ::testing::internal::GetCapturedStderr();
  std::string out = testsupport::CapturedOutput();
  EXPECT_FALSE(reader_.Watching());
  EXPECT_NE(err.find(" watcher error: "), std::string::npos) << err;
  size_t entry = out.find("\tERROR\t");
  ASSERT_NE(entry, std::string::npos) << out;
  EXPECT_NE(out.find("的监视已停止", entry), std::string::npos) << out;
}

// The folder is gone between the read and the watch: the service would run on deaf.
TEST_F(ConfigWatcher, AWatchThatCannotBeRegisteredIsLoggedAtErrorLevel) {
  WriteFile(dir_ / "sub/config.toml", "[Server]\nAddr = 'one'\n");
  reader_.AddSearchDirectory(dir_ / "sub");
  ASSERT_FALSE(reader_.Read());
  std::filesystem::remove_all(dir_ / "sub");
  testsupport::CaptureOutput();
  reader_.StartWatching();
  std::string out = testsupport::CapturedOutput();
  EXPECT_FALSE(reader_.Watching());
  size_t entry = out.find("\tERROR\t");
  ASSERT_NE(entry, std::string::npos) << out;
  EXPECT_NE(out.find("[配置] 无法监视配置文件目录 " + dir_ / "sub" + ": No such file or directory",
                     entry),
            std::string::npos)
      << out;
}

TEST_F(ConfigWatcher, ARepointedSymlinkRunsTheHandlerOnAnotherEntry) {
  // config.toml -> data/config.toml, data -> v1; re-pointing data at v2 changes what the
  // file's path resolves to, while no event names config.toml.
  WriteFile(dir_ / "v1/config.toml", "[Server]\nAddr = 'v1'\n");
  WriteFile(dir_ / "v2/config.toml", "[Server]\nAddr = 'v2'\n");
  std::filesystem::create_directory_symlink("v1", dir_ / "data");
  std::filesystem::create_symlink("data/config.toml", dir_ / "config.toml");
  Start();
  ASSERT_EQ(Addr(), "v1");
  std::filesystem::create_directory_symlink("v2", dir_ / "data.new");
  std::filesystem::rename(dir_ / "data.new", dir_ / "data");
  std::vector<Call> calls = WaitForCalls(1);
  ASSERT_GE(calls.size(), 1u);
  EXPECT_NE(calls[0].path, reader_.File());
  EXPECT_EQ(calls[0].path.rfind(dir_.path() + "/data", 0), 0u) << calls[0].path;
  EXPECT_EQ(Addr(), "v2");
}

TEST_F(ConfigWatcher, AFailedRereadKeepsTheSettingsAndStillRunsTheHandler) {
  WriteFile(dir_ / "config.toml", "[Server]\nAddr = 'one'\n");
  Start();
  ::testing::internal::CaptureStderr();
  WriteFile(dir_ / "config.toml.new", "[Server\n");
  std::filesystem::rename(dir_ / "config.toml.new", dir_ / "config.toml");
  std::vector<Call> calls = WaitForCalls(1);
  std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_GE(calls.size(), 1u);
  EXPECT_EQ(Addr(), "one");
  EXPECT_NE(err.find(" error reading config file: While parsing config: "), std::string::npos)
      << err;
  // The plain line starts with the local date and time: YYYY/MM/DD HH:MM:SS.
  ASSERT_GE(err.size(), 20u);
  EXPECT_EQ(err[4], '/');
  EXPECT_EQ(err[7], '/');
  EXPECT_EQ(err[13], ':');
  EXPECT_EQ(err[19], ' ');
}

}  // namespace
}  // namespace config
