// The five queries of the MySQL data source against the real server: checks and error
// texts, stored values, time windows and streaming.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "storage_fixture.h"

namespace storage_test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Runs an opened data source through its calls and judges each outcome by the returned error or
// rows, and often also by raw SQL sent through admin_. That second path shows what the table
// really holds, and lets tests create states the data source would not write itself, such as zero
// dates, widened columns or a dropped table. SetUp fills ds_ before each test body, and Ids turns
// a windowed query into a sorted list that can be compared. Expected times are built as
// Asia/Shanghai wall clocks, the form in which stored times are read back.
util::Time Shanghai(int y, int mo, int d, int h, int mi, int s) {
  return util::Time(absl::FromCivil(absl::CivilSecond(y, mo, d, h, mi, s), util::ShanghaiZone()),
                    true);
}

class QueriesTest : public StorageTest {
 protected:
  // A fatal assertion in the base SetUp only leaves that function, so the check keeps Opened from
  // running on a half-built fixture. GoogleTest then skips the test body, so the null ds_ is not
  // used.
  void SetUp() override {
    StorageTest::SetUp();
    if (!HasFatalFailure()) ds_ = &Opened();
  }
  std::string Count(const std::string& table) {
    return admin_->Scalar("SELECT COUNT(*) FROM " + Table(table));
  }
  // Sorted, so expected lists must be in alphabetical order and no row order is demanded of the
  // query. ASSERT macros need a void function, so an error is recorded with EXPECT and the ids
  // read so far are still returned.
  std::vector<std::string> Ids(const dto::GetDto& query) {
    std::vector<model::LocationRecord> rows;
    util::Error err = ds_->GetLocationRecord(query, &rows);
    EXPECT_FALSE(err) << err.Text();
    std::vector<std::string> ids;
    for (auto& r : rows) ids.push_back(r.Id);
    std::sort(ids.begin(), ids.end());
    return ids;
  }
  mysqlds::DataSource* ds_ = nullptr;
};

TEST_F(QueriesTest, AddListAndDeleteBotTypes) {
  // The stale entry must vanish, which shows that the list is replaced and not appended to.
  std::vector<model::BotType> list{{"stale", "x", true}};
  ASSERT_FALSE(ds_->GetAllBotTypes(&list));
  EXPECT_TRUE(list.empty());  // an empty table is an empty list

  EXPECT_FALSE(ds_->AddBotType({"1", " lead", true}));
  EXPECT_FALSE(ds_->AddBotType({"2", "off", false}));
  ASSERT_FALSE(ds_->GetAllBotTypes(&list));
  std::sort(list.begin(), list.end(), [](auto& a, auto& b) { return a.Id < b.Id; });
  EXPECT_THAT(list,
              ElementsAre(model::BotType{"1", " lead", true}, model::BotType{"2", "off", false}));
  // Adding 0 makes the server return the flag as a number, so the text is readable digits: 1 for
  // id 1, 0 for id 2.
  EXPECT_EQ(admin_->Scalar("SELECT GROUP_CONCAT(active + 0 ORDER BY id) FROM " + Table("bot_type")),
            "1,0");

  // The double space is intended: one belongs to the message, one to the name, which is kept
  // untrimmed. A taken name gets the data source's own text, while a taken id passes on the
  // server's.
  EXPECT_EQ(ds_->AddBotType({"3", " lead", false}).Text(), "类型  lead 已存在");
  EXPECT_EQ(ds_->AddBotType({"1", "other", false}).Text(),
            "Error 1062 (23000): Duplicate entry '1' for key 'PRIMARY'");
  EXPECT_EQ(Count("bot_type"), "2");

  // Deleting an id that matches no row is an error, not a silent success.
  EXPECT_EQ(ds_->DeleteBotTypeById("9").Text(), "类型id 9 不存在");
  EXPECT_FALSE(ds_->DeleteBotTypeById("1"));
  ASSERT_FALSE(ds_->GetAllBotTypes(&list));
  EXPECT_THAT(list, ElementsAre(model::BotType{"2", "off", false}));
}

TEST_F(QueriesTest, BlankInputIsRefusedBeforeTheServer) {
  struct Case {
    model::BotType add;
    const char* want;
  };
  // The second case has both members blank and expects the id's text, which fixes the order of the
  // checks: id first, then name.
  for (const Case& c : std::vector<Case>{{{"", "name", true}, "id 不能为空"},
                                         {{" \t\r\n\v\f", "", true}, "id 不能为空"},
                                         {{"1", "   ", true}, "类型名称 不能为空"},
                                         {{"1", "\t", true}, "类型名称 不能为空"},
                                         {{"1", "", true}, "类型名称 不能为空"}}) {
    EXPECT_EQ(ds_->AddBotType(c.add).Text(), c.want) << c.add.Id << "/" << c.add.Name;
  }
  EXPECT_EQ(ds_->DeleteBotTypeById("").Text(), "id 不能为空");
  EXPECT_EQ(ds_->DeleteBotTypeById("  ").Text(), "id 不能为空");
  // A no-break space is not blank.
  EXPECT_FALSE(ds_->AddBotType({"1", "\xC2\xA0", true}));
  // The one row is the no-break space name, so none of the refused adds reached the table.
  EXPECT_EQ(Count("bot_type"), "1");
}

TEST_F(QueriesTest, ValuesTooLargeForTheirColumnsAreTheServersErrorsAndStoreNothing) {
  EXPECT_EQ(ds_->AddBotType({"1", std::string(256, 'n'), true}).Text(),
            "Error 1406 (22001): Data too long for column 'name' at row 1");
  model::LocationRecord r;
  r.Id = "big";
  // 2^31 is 2147483648, one more than a signed 32-bit column can hold.
  r.LocationType = int64_t{1} << 31;
  EXPECT_EQ(ds_->RecordLocation(r).Text(),
            "Error 1264 (22003): Out of range value for column 'location_type' at row 1");
  // The lowest signed 32-bit value does fit, so the next failure can only come from the city, one
  // character over its limit.
  r.LocationType = -(int64_t{1} << 31);
  r.City = std::string(256, 'c');
  EXPECT_EQ(ds_->RecordLocation(r).Text(),
            "Error 1406 (22001): Data too long for column 'city' at row 1");
  // 255 characters of four bytes each fit.
  r.City.clear();
  // 255 characters make 1020 bytes here: the column's limit counts characters, not bytes.
  for (int i = 0; i < 255; ++i) r.City += "\xF0\x9F\x98\x80";
  EXPECT_FALSE(ds_->RecordLocation(r));
  EXPECT_EQ(Count("bot_type"), "0");
  EXPECT_EQ(Count("location_record"), "1");
  std::vector<model::LocationRecord> rows;
  ASSERT_FALSE(ds_->GetLocationRecord({}, &rows));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].City, r.City);
  EXPECT_EQ(rows[0].LocationType, -(int64_t{1} << 31));
}

TEST_F(QueriesTest, LocationRecordsRoundTripWithZeroValuesAndNullTimes) {
  model::LocationRecord full;
  full.Id = "full";
  full.CallbackTime = Shanghai(2023, 1, 5, 9, 3, 7);
  // A time in another zone is stored as its Asia/Shanghai wall clock, the fraction dropped.
  full.LocationTime =
      util::Time(absl::FromCivil(absl::CivilSecond(2023, 1, 5, 1, 3, 7), absl::UTCTimeZone()) +
                     absl::Milliseconds(500),
                 false);
  full.LocationType = 5;
  full.Latitude = 31.2304;
  full.Longitude = -121.4737;
  // Far below the range of single precision, which would turn it into zero.
  full.Accuracy = 1e-300;
  full.Altitude = 4.5;
  full.Bearing = 359.9;
  full.Speed = 0.1;
  full.Country = "中国";
  full.Province = "上海市";
  // Quotes here, and a backslash followed by the letter n in Address, must come back unchanged
  // rather than act as SQL syntax or escapes.
  full.City = "'quoted' \"city\"";
  full.District = "d";
  full.Street = "s";
  full.StreetNumber = "7";
  full.CityCode = "021";
  full.AdCode = "310000";
  full.Address = "addr\\n";
  full.Description = "desc";
  model::LocationRecord empty;
  empty.Id = "empty";
  ASSERT_FALSE(ds_->RecordLocation(full));
  ASSERT_FALSE(ds_->RecordLocation(empty));
  EXPECT_EQ(ds_->RecordLocation(empty).Text(),
            "Error 1062 (23000): Duplicate entry 'empty' for key 'PRIMARY'");

  // CONCAT_WS skips NULLs, so a missing time would shorten this text. The query for the empty
  // record therefore wraps its times in IFNULL.
  EXPECT_EQ(admin_->Scalar("SELECT CONCAT_WS('|', callback_time, location_time) FROM " +
                           Table("location_record") + " WHERE id = 'full'"),
            "2023-01-05 09:03:07|2023-01-05 09:03:07");
  // Zero numbers and empty texts are stored as such, zero times as NULL.
  EXPECT_EQ(admin_->Scalar("SELECT CONCAT_WS('|', IFNULL(callback_time, 'null'), "
                           "IFNULL(location_time, 'null'), location_type, latitude, city, "
                           "description) FROM " +
                           Table("location_record") + " WHERE id = 'empty'"),
            "null|null|0|0||");

  std::vector<model::LocationRecord> rows{model::LocationRecord{}};
  ASSERT_FALSE(ds_->GetLocationRecord({}, &rows));
  ASSERT_EQ(rows.size(), 2u);
  // Descending by id, so "full" is row 0 and "empty" row 1.
  std::sort(rows.begin(), rows.end(), [](auto& a, auto& b) { return a.Id > b.Id; });
  model::LocationRecord want = full;
  // 01:03:07.5 UTC is 09:03:07.5 in Shanghai. Without the fraction it reads back as 09:03:07, so
  // the expected record differs from the one sent.
  want.LocationTime = Shanghai(2023, 1, 5, 9, 3, 7);
  EXPECT_EQ(rows[0], want);
  EXPECT_EQ(rows[0].LocationTime.String(), "2023-01-05 09:03:07");
  EXPECT_EQ(rows[1], empty);
  EXPECT_TRUE(rows[1].CallbackTime.IsZero());
  EXPECT_EQ(rows[1].CallbackTime.String(), "0001-01-01 00:00:00");
}

TEST_F(QueriesTest, TimeWindowBoundsAreInclusiveAndLeaveNullTimesOut) {
  // ASSERT inside the lambda leaves only the lambda; the test itself goes on after a failed
  // insert.
  auto add = [&](const char* id, util::Time t) {
    model::LocationRecord r;
    r.Id = id;
    r.LocationTime = t;
    ASSERT_FALSE(ds_->RecordLocation(r));
  };
  add("a", Shanghai(2023, 1, 5, 9, 0, 0));
  add("b", Shanghai(2023, 1, 5, 10, 0, 0));
  add("c", Shanghai(2023, 1, 5, 11, 0, 0));
  add("null", util::Time());
  // Rows written by hand with the zero dates read as the zero Time.
  admin_->Query("SET SESSION sql_mode = ''; INSERT INTO " + Table("location_record") +
                " (id, location_time) VALUES ('zero', '0000-00-00 00:00:00'), "
                "('one', '0001-01-01 00:00:00')");

  const util::Time nine = Shanghai(2023, 1, 5, 9, 0, 0);
  const util::Time ten = Shanghai(2023, 1, 5, 10, 0, 0);
  const util::Time eleven = Shanghai(2023, 1, 5, 11, 0, 0);
  struct Case {
    // An absent bound leaves that side of the window open.
    std::optional<util::Time> start, end;
    std::vector<std::string> want;
  };
  // With no bound even the NULL row is returned; a single bound drops it, because comparing NULL
  // is never true in SQL. The zero dates lie before any real time, so they appear when only an end
  // is given. In the last case 10:00 UTC selects from 10:00; converted to 18:00 it would match
  // nothing.
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, {"a", "b", "c", "null", "one", "zero"}},
      {ten, std::nullopt, {"b", "c"}},
      {std::nullopt, ten, {"a", "b", "one", "zero"}},
      {ten, ten, {"b"}},
      {nine, eleven, {"a", "b", "c"}},
      {eleven, nine, {}},
      // A bound in UTC selects by its own text: 02:00 UTC is read as 02:00 wall clock.
      {util::Time(absl::FromCivil(absl::CivilSecond(2023, 1, 5, 10, 0, 0), absl::UTCTimeZone()),
                  false),
       std::nullopt,
       {"b", "c"}},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    dto::GetDto q;
    q.StartTime = cases[i].start;
    q.EndTime = cases[i].end;
    EXPECT_EQ(Ids(q), cases[i].want) << "case " << i;
  }
  std::vector<model::LocationRecord> rows;
  ASSERT_FALSE(ds_->GetLocationRecord({}, &rows));
  for (auto& r : rows) {
    if (r.Id == "zero" || r.Id == "one" || r.Id == "null") {
      EXPECT_EQ(r.LocationTime, util::Time()) << r.Id;
    }
  }
}

TEST_F(QueriesTest, StreamingDeliversEveryRowAndStopsCleanlyOnTheVisitorsError) {
  // The server's sequence engine supplies the numbers 1 to 3000, so one statement writes r1 to
  // r3000.
  admin_->Query("INSERT INTO " + Table("location_record") +
                " (id, location_time, city) SELECT CONCAT('r', seq), "
                "'2023-01-05 09:03:07', REPEAT('x', 255) FROM " +
                Table("seq_1_to_3000"));
  size_t seen = 0;
  util::Error err = ds_->ForEachLocationRecord({}, [&](const model::LocationRecord& r) {
    // Only rows with intact values are counted, so a damaged row shows up as a shortfall from
    // 3000.
    if (r.City.size() == 255 && r.LocationTime.String() == "2023-01-05 09:03:07") ++seen;
    return util::Error();
  });
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(seen, 3000u);

  seen = 0;
  err = ds_->ForEachLocationRecord({}, [&](const model::LocationRecord&) {
    // An empty error asks for the next row. The tenth call returns a real one, which must come
    // back unchanged and end the calls.
    return ++seen == 10 ? util::Error::Make("stop") : util::Error();
  });
  EXPECT_EQ(err.Text(), "stop");
  EXPECT_EQ(seen, 10u);
  // The connections are usable afterwards: the rest of the result was discarded.
  for (int i = 0; i < 20; ++i) {
    std::vector<model::BotType> list;
    // Unread rows left on a connection would make the next statement on it fail.
    ASSERT_FALSE(ds_->GetAllBotTypes(&list));
  }
  EXPECT_FALSE(ds_->AddBotType({"1", "after", true}));
}

TEST_F(QueriesTest, AMissingTableIsTheServersError) {
  admin_->Query("DROP TABLE " + Table("bot_type"));
  std::vector<model::BotType> list{{"x", "y", true}};
  util::Error err = ds_->GetAllBotTypes(&list);
  EXPECT_EQ(err.Text(), fmt::format("Error 1146 (42S02): Table '{}.bot_type' doesn't exist", db_));
  // The list is emptied on failure too, so a caller does not mistake old entries for a result.
  EXPECT_TRUE(list.empty());
  EXPECT_THAT(ds_->AddBotType({"1", "n", true}).Text(), StartsWith("Error 1146 (42S02)"));
}

TEST_F(QueriesTest, ATextLongerThanTheReadBufferComesBackWhole) {
  // A column widened by hand beyond VARCHAR(255) is kept by the synchronisation.
  admin_->Query("ALTER TABLE " + Table("location_record") + " MODIFY `country` VARCHAR(600) NULL");
  std::string long_text;
  for (int i = 0; i < 600; ++i) long_text += "\xF0\x9F\x98\x80";  // 2400 bytes
  model::LocationRecord r;
  r.Id = "long";
  r.Country = long_text;
  // A second text beside the long one shows that its neighbour is read correctly as well.
  r.City = "after";
  ASSERT_FALSE(ds_->RecordLocation(r));
  // The short row checks that nothing of the 2400-byte value leaks into another row.
  r.Id = "short";
  r.Country = "s";
  ASSERT_FALSE(ds_->RecordLocation(r));
  std::vector<model::LocationRecord> rows;
  ASSERT_FALSE(ds_->GetLocationRecord({}, &rows));
  ASSERT_EQ(rows.size(), 2u);
  for (auto& row : rows) {
    EXPECT_EQ(row.Country, row.Id == "long" ? long_text : "s");
    EXPECT_EQ(row.City, "after");
  }
}

TEST_F(QueriesTest, AValueThatCannotBeConvertedIsAConversionError) {
  admin_->Query("ALTER TABLE " + Table("bot_type") + " MODIFY `active` BIT(2) NOT NULL");
  // b'10' is the number 2, which is neither false nor true.
  admin_->Query("INSERT INTO " + Table("bot_type") + " VALUES ('1', 'n', b'10')");
  std::vector<model::BotType> list;
  // Only the column's name is required in the text, so its wording may change.
  EXPECT_THAT(ds_->GetAllBotTypes(&list).Text(), HasSubstr("active"));
  EXPECT_TRUE(list.empty());
}

}  // namespace
}  // namespace storage_test
