// The data-source registry over test kinds: creation of enabled entries in order, Open
// stopping at the first failure, Close over all, Exec handing out the first.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <toml++/toml.h>

#include "storage/database.h"

namespace {

using ::testing::ElementsAre;

// Records what the registry does with the data sources it made.
std::vector<std::string>& Journal() {
  // One list shared by the factories, the data sources and the tests, in the order things
  // happened; SetUp must empty it or entries of an earlier test would remain.
  static std::vector<std::string> journal;
  return journal;
}

class Recording final : public database::DataBase {
 public:
  Recording(std::string name, bool fail_open) : name_(std::move(name)), fail_open_(fail_open) {}
  util::Error AddBotType(const model::BotType&) override { return {}; }
  // Always fails, so a journal that lists several closes shows that the registry goes on after an
  // error.
  util::Error Close() override {
    Journal().push_back("close " + name_);
    return util::Error::Make("close failed");
  }
  util::Error DeleteBotTypeById(std::string_view) override { return {}; }
  util::Error GetAllBotTypes(std::vector<model::BotType>*) override { return {}; }
  util::Error GetLocationRecord(const dto::GetDto&, std::vector<model::LocationRecord>*) override {
    return {};
  }
  util::Error ForEachLocationRecord(
      const dto::GetDto&,
      const std::function<util::Error(const model::LocationRecord&)>&) override {
    return {};
  }
  // Writes to the journal before it fails, so a refused open is recorded too; the suffix shows
  // which mode reached the data source.
  util::Error Open(database::OpenMode mode) override {
    Journal().push_back("open " + name_ +
                        (mode == database::OpenMode::kConnectOnly ? " connect" : ""));
    return fail_open_ ? util::Error::Make("open " + name_ + " failed") : util::Error();
  }
  util::Error RecordLocation(const model::LocationRecord&, database::StoreOutcome*) override {
    return {};
  }
  const std::string& name() const { return name_; }

 private:
  std::string name_;
  bool fail_open_;
};

// A kind whose data sources take their name from the entry's "name" key.
std::unique_ptr<database::DataBase> MakeRecording(const toml::node& entry) {
  // The entry must be a table, since as_table gives null for any other node.
  const toml::table& t = *entry.as_table();
  std::string name = t["name"].value_or(std::string("?"));
  Journal().push_back("make " + name);
  return std::make_unique<Recording>(name, t["fail"].value_or(false));
}

// The mixed casing makes the tests depend on the registry finding its type and enable keys
// whatever their case; name and fail are read by the factory itself.
toml::table Entry(const char* name, bool enable, bool fail = false) {
  return toml::table{{"TYPE", "rec"}, {"eNaBlE", enable}, {"name", name}, {"fail", fail}};
}

class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Journal().clear();
    // The registry belongs to the process and one test below puts another factory under this name,
    // so the usual one is registered again before each test.
    database::Register("rec", MakeRecording);
  }
};

TEST_F(RegistryTest, EnabledEntriesAreMadeAndOpenedInOrderUntilTheFirstFailure) {
  // The disabled entry is never made. The open of b fails, so c is not opened, yet c is closed
  // with the others.
  database::Init(
      toml::array{Entry("a", true), Entry("off", false), Entry("b", true, true), Entry("c", true)});
  util::Error err = database::Open(database::OpenMode::kConnectOnly);
  EXPECT_EQ(err.Text(), "open b failed");
  database::Close();
  EXPECT_THAT(Journal(), ElementsAre("make a", "make b", "make c", "open a connect",
                                     "open b connect", "close a", "close b", "close c"));

  std::string first;
  err = database::Exec([&](database::DataBase& db) {
    // The cast holds because the factory registered as rec makes nothing but Recording objects.
    first = static_cast<Recording&>(db).name();
    return util::Error::Make("from callback");
  });
  EXPECT_EQ(first, "a");  // closed data sources stay in the list until the next Init
  EXPECT_EQ(err.Text(), "from callback");
}

TEST_F(RegistryTest, InitReplacesTheListAndAnEmptyListOpensFine) {
  database::Init(toml::array{Entry("old", true)});
  database::Init(toml::array{});
  EXPECT_FALSE(database::Open());
  EXPECT_EQ(database::Exec([](database::DataBase&) { return util::Error(); }).Text(),
            "[database] 没有可用的数据源");
  database::Init(toml::array{Entry("new", true)});
  std::string first;
  EXPECT_FALSE(database::Exec([&](database::DataBase& db) {
    first = static_cast<Recording&>(db).name();
    return util::Error();
  }));
  EXPECT_EQ(first, "new");
}

TEST_F(RegistryTest, RegisteringANameAgainReplacesItsFactory) {
  database::Register("rec", [](const toml::node&) -> std::unique_ptr<database::DataBase> {
    Journal().push_back("replacement");
    return std::make_unique<Recording>("r", false);
  });
  database::Init(toml::array{Entry("a", true)});
  EXPECT_THAT(Journal(), ElementsAre("replacement"));
}

TEST_F(RegistryTest, ANonTableEntryHasNoTypeAndEndsTheProcess) {
  // EXPECT_EXIT runs the block in a child process and matches only what it writes to stderr, so
  // dup2 first points stdout there. The expected text has nothing between the space and the line
  // break because the type it names is empty.
  EXPECT_EXIT(
      {
        dup2(2, 1);
        database::Init(toml::array{42});
      },
      ::testing::ExitedWithCode(1), ::testing::HasSubstr("不支持的数据源类型 \n"));
}

}  // namespace
