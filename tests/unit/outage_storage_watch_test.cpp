// The outage log: one error line when the data sources stop answering, one info line when
// they answer again, nothing for rounds that could not ask or while paused.
#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "outage/storage_watch.h"
#include "support/stdout_capture.h"

namespace outage {
namespace {

// One round's answer: skipped (the data sources could not be asked), or the ping's outcome.
struct Answer {
  bool skipped = false;
  util::Error err;
};

// Hands out the answers in order; once they are used up, every round is skipped.
class Answers {
 public:
  explicit Answers(std::deque<Answer> answers) : answers_(std::move(answers)) {}
  std::optional<util::Error> Next() {
    std::lock_guard lock(mu_);
    ++asked_;
    if (answers_.empty() || answers_.front().skipped) {
      if (!answers_.empty()) answers_.pop_front();
      return std::nullopt;
    }
    util::Error err = answers_.front().err;
    answers_.pop_front();
    return err;
  }
  bool UsedUp() {
    std::lock_guard lock(mu_);
    return answers_.empty();
  }
  int Asked() {
    std::lock_guard lock(mu_);
    return asked_;
  }

 private:
  std::mutex mu_;
  std::deque<Answer> answers_;
  int asked_ = 0;
};

Answer Up() { return {}; }
Answer Down(const char* why) { return {false, util::Error::Make(why)}; }
Answer Skipped() { return {true, {}}; }

bool WaitUntil(const std::function<bool()>& done) {
  for (int i = 0; i < 2000 && !done(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return done();
}

TEST(StorageWatch, LogsEachWayOnce) {
  Answers answers({Up(), Down("gone 1"), Down("gone 2"), Skipped(), Down("gone 3"), Up(), Up(),
                   Down("gone 4")});
  testsupport::CaptureOutput();
  {
    StorageWatch watch([&] { return answers.Next(); }, std::chrono::milliseconds(1));
    watch.SetActive(true);
    ASSERT_TRUE(WaitUntil([&] { return answers.UsedUp(); }));
  }
  std::string out = testsupport::CapturedOutput();
  size_t first = out.find("\tERROR\t");
  ASSERT_NE(first, std::string::npos) << out;
  EXPECT_NE(out.find("[数据源] 数据源无法访问: gone 1\n", first), std::string::npos) << out;
  EXPECT_EQ(out.find("gone 2"), std::string::npos) << out;
  EXPECT_EQ(out.find("gone 3"), std::string::npos) << out;
  size_t back = out.find("\tINFO\t");
  ASSERT_NE(back, std::string::npos) << out;
  EXPECT_GT(back, first);
  EXPECT_NE(out.find("[数据源] 数据源已恢复访问\n", back), std::string::npos) << out;
  EXPECT_EQ(out.find("数据源已恢复访问", out.find("数据源已恢复访问") + 1), std::string::npos);
  EXPECT_NE(out.find("gone 4", back), std::string::npos) << out;
}

TEST(StorageWatch, AsksNothingWhilePaused) {
  Answers answers({Down("gone")});
  StorageWatch watch([&] { return answers.Next(); }, std::chrono::milliseconds(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(answers.Asked(), 0);
  watch.SetActive(true);
  EXPECT_TRUE(WaitUntil([&] { return answers.Asked() > 0; }));
  watch.SetActive(false);
  int asked = answers.Asked();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // At most the round that was under way when the pause began.
  EXPECT_LE(answers.Asked(), asked + 1);
}

}  // namespace
}  // namespace outage
