// Table synchronisation at Open against the real server: creation on an empty database,
// no change on a second start, and what happens to tables that differ from the records.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "storage_fixture.h"
#include "support/stdout_capture.h"

namespace storage_test {
namespace {

using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::UnorderedElementsAre;

// The texts of the storage layer's notice lines in out (the part after the time).
std::vector<std::string> NoticeLines(const std::string& out) {
  // The result keeps the order of the output. Warnings start with the same "[storage] " tag as
  // info lines, so their texts are returned too, and a test that compares the whole list also
  // proves that no warning was written.
  std::vector<std::string> texts;
  size_t pos = 0;
  while (pos < out.size()) {
    size_t end = out.find('\n', pos);
    // For a last line without a newline, end is npos and end - pos is a huge count. substr cuts it
    // to what is left, so the tail is still read as a line.
    std::string line = out.substr(pos, end - pos);
    // npos needs its own branch: npos + 1 wraps to 0, which would send the loop back to the start
    // of the output for ever.
    pos = end == std::string::npos ? out.size() : end + 1;
    if (!line.starts_with("[storage] ")) continue;
    // "[storage] [info]  YYYY/MM/DD HH:MM:SS.ffffff text"
    size_t time = line.find("  ");
    // The two spaces after the level mark where the time starts. Skipping 2 passes them, and 27
    // passes the time (10 for the date, 1 space, 15 for HH:MM:SS.ffffff) and the space behind it.
    // This relies on each storage line having that layout; a short line without the double space
    // would make substr throw.
    texts.push_back(line.substr(time + 2 + 27));
  }
  return texts;
}

// The helpers read the schema through admin_, which also works before a data source is opened.
// Tests can therefore seed tables first, call OpenAgain to run the synchronisation, and then ask
// the server itself what came of it instead of relying on the storage layer's own account.
class SyncTest : public StorageTest {
 protected:
  // "name type nullable key" per column, in table order.
  std::vector<std::string> Columns(const std::string& table) {
    // A table that does not exist has no rows in information_schema, so it yields an empty list.
    std::vector<std::string> out;
    for (auto& r : admin_->Query(
             fmt::format("SELECT COLUMN_NAME, COLUMN_TYPE, IS_NULLABLE, COLUMN_KEY, "
                         "IFNULL(COLUMN_DEFAULT, '-') FROM information_schema.COLUMNS WHERE "
                         "TABLE_SCHEMA = '{}' AND TABLE_NAME = '{}' ORDER BY ORDINAL_POSITION",
                         db_, table))) {
      // A row of id, varchar(255), NO, PRI becomes "id varchar(255) NOT NULL PRI". An empty key
      // adds nothing, not even a space, so a plain column ends with its nullability.
      out.push_back(fmt::format("{} {} {}{}", *r[0], *r[1], *r[2] == "YES" ? "NULL" : "NOT NULL",
                                r[3]->empty() ? "" : " " + *r[3]));
    }
    return out;
  }
  // Opens a fresh data source on the database and returns what it wrote to stdout.
  std::string OpenAgain(const std::string& params = "charset=utf8mb4") {
    // Capturing has to begin before the open, because the ping, the table notices and the warnings
    // are written while the data source opens.
    testsupport::CaptureOutput();
    Opened({server_.Conn(db_, params)});
    return testsupport::CapturedOutput();
  }
  std::string ShowCreate(const std::string& table) {
    Rows rows = admin_->Query("SHOW CREATE TABLE " + Table(table));
    return rows.size() == 1 && rows[0].size() == 2 ? rows[0][1].value_or("") : "<none>";
  }
  std::vector<std::string> Indexes(const std::string& table) {
    std::vector<std::string> out;
    // STATISTICS holds one row per column of an index, so DISTINCT folds an index over several
    // columns into one name. The names sort without regard to case, which is why PRIMARY comes
    // between the idx_ and uniq_ names in the expected lists.
    for (auto& r : admin_->Query(
             fmt::format("SELECT DISTINCT INDEX_NAME FROM information_schema.STATISTICS WHERE "
                         "TABLE_SCHEMA = '{}' AND TABLE_NAME = '{}' ORDER BY INDEX_NAME",
                         db_, table))) {
      out.push_back(*r[0]);
    }
    return out;
  }
  // "a,b": the columns of one index in order.
  std::string IndexColumns(const std::string& table, const std::string& index) {
    // SEQ_IN_INDEX is the column's place within the index. Ordering by it matters because
    // (device_id, location_time) and (location_time, device_id) are different indexes with the
    // same columns.
    return admin_->Scalar(fmt::format(
        "SELECT GROUP_CONCAT(COLUMN_NAME ORDER BY SEQ_IN_INDEX) FROM information_schema.STATISTICS "
        "WHERE TABLE_SCHEMA = '{}' AND TABLE_NAME = '{}' AND INDEX_NAME = '{}'",
        db_, table, index));
  }
};

// Unlike the tests that seed tables, this one issues no CREATE DATABASE, so the first open has to
// provide the database as well as the tables. The second open then runs against exactly what the
// first one made.
TEST_F(SyncTest, EmptyDatabaseGetsTheFiveTablesAndASecondStartChangesNothing) {
  std::string first = OpenAgain();
  EXPECT_THAT(first, HasSubstr("PING DATABASE mysql"));
  EXPECT_THAT(first, Not(HasSubstr("[warn]")));
  EXPECT_EQ(admin_->Scalar(fmt::format("SELECT DEFAULT_CHARACTER_SET_NAME FROM "
                                       "information_schema.SCHEMATA WHERE SCHEMA_NAME = '{}'",
                                       db_)),
            "utf8mb4");

  EXPECT_THAT(Columns("qq_bot"),
              ElementsAre("id varchar(255) NOT NULL PRI", "qq varchar(255) NOT NULL",
                          "addr varchar(255) NOT NULL", "secret varchar(255) NOT NULL",
                          "active bit(1) NOT NULL"));
  EXPECT_THAT(Columns("webhook"),
              ElementsAre("id varchar(255) NOT NULL PRI", "addr varchar(255) NOT NULL",
                          "secret varchar(255) NOT NULL", "active bit(1) NOT NULL"));
  EXPECT_THAT(Columns("bot_type"),
              ElementsAre("id varchar(255) NOT NULL PRI", "name varchar(255) NOT NULL",
                          "active bit(1) NOT NULL"));
  EXPECT_THAT(Columns("bot_access"),
              ElementsAre("id varchar(255) NOT NULL PRI", "type varchar(255) NOT NULL",
                          "token varchar(255) NOT NULL", "active bit(1) NOT NULL"));
  // MUL marks a column that leads an index in which values may repeat. location_time leads one and
  // device_id leads two; the unique index does not make device_id UNI, since only the pair with
  // location_time is unique. id also ends two indexes but shows PRI, which takes precedence.
  EXPECT_THAT(Columns("location_record"),
              ElementsAre("id varchar(255) NOT NULL PRI", "callback_time datetime NULL",
                          "location_time datetime NULL MUL", "location_type int(11) NULL",
                          "latitude double NULL", "longitude double NULL", "accuracy double NULL",
                          "altitude double NULL", "bearing double NULL", "speed double NULL",
                          "country varchar(255) NULL", "province varchar(255) NULL",
                          "city varchar(255) NULL", "district varchar(255) NULL",
                          "street varchar(255) NULL", "street_number varchar(255) NULL",
                          "city_code varchar(255) NULL", "ad_code varchar(255) NULL",
                          "address varchar(255) NULL", "description varchar(255) NULL",
                          "device_id varchar(255) NULL MUL"));
  // The loop leaves out location_record, the one table with secondary indexes, which is checked
  // separately below.
  for (const char* table : {"qq_bot", "webhook", "bot_type", "bot_access"}) {
    EXPECT_THAT(Indexes(table), ElementsAre("PRIMARY")) << table;
  }
  // The log's own indexes come with the new table, and are reported.
  EXPECT_THAT(Indexes("location_record"), ElementsAre("idx_device_time_id", "idx_location_time_id",
                                                      "PRIMARY", "uniq_device_location_time"));
  // With id as the last column, rows that share a time have a fixed order inside the index, so a
  // read ordered by (location_time, id) can follow it without sorting.
  EXPECT_EQ(IndexColumns("location_record", "idx_location_time_id"), "location_time,id");
  EXPECT_EQ(IndexColumns("location_record", "idx_device_time_id"), "device_id,location_time,id");
  // Only the pair is unique: a device may report many times and many devices may share a time.
  // Rows with NULL in either column never collide.
  EXPECT_EQ(IndexColumns("location_record", "uniq_device_location_time"),
            "device_id,location_time");
  // ElementsAre fixes both the order and the number of lines. The ping comes first and the indexes
  // follow in the order they are built, which is not the sorted order Indexes returns. Creating
  // the tables themselves writes no line.
  EXPECT_THAT(NoticeLines(first),
              ElementsAre("PING DATABASE mysql",
                          "Table location_record create index idx_location_time_id "
                          "(location_time, id)",
                          "Table location_record create index idx_device_time_id "
                          "(device_id, location_time, id)",
                          "Table location_record create unique index uniq_device_location_time "
                          "(device_id, location_time)"));
  // DISTINCT reduces the list to one name only if all tables agree. A single table with another
  // collation would turn the result into a comma-separated list and fail the comparison.
  EXPECT_EQ(admin_->Scalar(fmt::format("SELECT GROUP_CONCAT(DISTINCT TABLE_COLLATION) FROM "
                                       "information_schema.TABLES WHERE TABLE_SCHEMA = '{}'",
                                       db_)),
            "utf8mb4_general_ci");

  // Both statements are taken before the second open. SHOW CREATE TABLE covers columns, indexes,
  // engine and charset in one text, so comparing it later catches changes that the column and
  // index lists would miss.
  std::string before = ShowCreate("bot_type");
  std::string location_before = ShowCreate("location_record");
  ASSERT_THAT(before, HasSubstr("CREATE TABLE `bot_type`"));
  std::string second = OpenAgain();
  // One ping notice and nothing else: no ALTER, no warning, the index kept as it was.
  EXPECT_EQ(NoticeLines(second), std::vector<std::string>{"PING DATABASE mysql"}) << second;
  EXPECT_THAT(second, Not(HasSubstr("[storage] [warn]")));
  EXPECT_THAT(second, Not(HasSubstr("change type")));
  EXPECT_EQ(ShowCreate("bot_type"), before);
  EXPECT_EQ(ShowCreate("location_record"), location_before);
}

TEST_F(SyncTest, TablesTakeTheCharsetOfTheConnectionStringOrTheDatabaseDefault) {
  // This charset replaces the default argument of OpenAgain, so the tables are created as latin1
  // and get that charset's default collation.
  OpenAgain("charset=latin1");
  EXPECT_EQ(admin_->Scalar(fmt::format("SELECT TABLE_COLLATION FROM information_schema.TABLES "
                                       "WHERE TABLE_SCHEMA = '{}' AND TABLE_NAME = 'bot_type'",
                                       db_)),
            "latin1_swedish_ci");
  // The charset of the connection string shows in a table when it is created. bot_type therefore
  // has to go, or the second open would find the latin1 table and show nothing about the default.
  admin_->Query(fmt::format("DROP TABLE {}", Table("bot_type")));
  OpenAgain("parseTime=true");  // no charset: the database's own utf8mb4
  // The result also shows that the earlier latin1 open affected its tables but left the database
  // default at utf8mb4.
  EXPECT_EQ(admin_->Scalar(fmt::format("SELECT TABLE_COLLATION FROM information_schema.TABLES "
                                       "WHERE TABLE_SCHEMA = '{}' AND TABLE_NAME = 'bot_type'",
                                       db_)),
            "utf8mb4_general_ci");
}

// Differences fall into three groups here. A too short text column, missing columns and indexes
// that do not belong are changed; an extra column and a different type, default or nullability are
// only reported; a text column wider than the record needs is accepted without a word.
TEST_F(SyncTest, ExistingTablesAreBroughtUpToDateWithoutLosingData) {
  admin_->Query(fmt::format("CREATE DATABASE `{}` CHARACTER SET utf8mb4", db_));
  // name is shorter than the 255 characters the record asks for, so it must grow, and legacy has
  // no field in the record, so it must survive as it is.
  admin_->Query(fmt::format(
      "CREATE TABLE {} (`id` VARCHAR(255) PRIMARY KEY NOT NULL, `name` VARCHAR(64) NOT NULL, "
      "`active` BIT(1) NOT NULL, `legacy` INT NULL)",
      Table("bot_type")));
  // The values go by column position: id '1', name 'keep-me', active 1, legacy 7. name and legacy
  // are read back after the open to prove that widening the column did not cost the row its data.
  admin_->Query(fmt::format("INSERT INTO {} VALUES ('1', 'keep-me', 1, 7)", Table("bot_type")));
  // location_record lacks description, has a hand-made index, a wider text column, a column
  // of another type, a commented column, a default and a nullability that differ.
  admin_->Query(fmt::format(
      "CREATE TABLE {} (`id` VARCHAR(255) PRIMARY KEY NOT NULL, `callback_time` DATETIME NULL, "
      "`location_time` DATETIME NULL, `location_type` INT NULL, "
      "`latitude` FLOAT NULL, `longitude` DOUBLE NULL COMMENT 'deg', "
      "`accuracy` DOUBLE NULL DEFAULT 5, `altitude` DOUBLE NOT NULL, `bearing` DOUBLE NULL, "
      "`speed` DOUBLE NULL, `country` VARCHAR(512) NULL, `province` VARCHAR(255) NULL, "
      "`city` VARCHAR(255) NULL, `district` VARCHAR(255) NULL, `street` VARCHAR(255) NULL, "
      "`street_number` VARCHAR(255) NULL, `city_code` VARCHAR(255) NULL, "
      "`ad_code` VARCHAR(255) NULL, `address` VARCHAR(255) NULL, "
      "INDEX `by_time` (`location_time`), UNIQUE INDEX `by_city` (`city`))",
      Table("location_record")));

  // One open must deal with both tables. All later checks on out look at this single run.
  std::string out = OpenAgain();
  EXPECT_THAT(out, HasSubstr("[storage] [info]  "));
  EXPECT_THAT(out, HasSubstr("Table bot_type column name change type from varchar(64) to "
                             "varchar(255)"));
  EXPECT_THAT(out, HasSubstr("Table bot_type has column legacy but struct has not related field"));
  // The mismatch is reported but the column is not converted; the check on location[4] below finds
  // it still float.
  EXPECT_THAT(out, HasSubstr("Table location_record column latitude db type is FLOAT, struct "
                             "type is DOUBLE"));
  // The expected text stops after "struct default is ", so whatever follows on that line is not
  // checked.
  EXPECT_THAT(out, HasSubstr("Table location_record Column accuracy db default is 5, struct "
                             "default is "));
  EXPECT_THAT(out, HasSubstr("Table location_record Column altitude db nullable is false, "
                             "struct nullable is true"));
  // country is VARCHAR(512) against 255 in the record. Narrowing it could cut stored text, so a
  // wider column must bring neither a change nor a notice.
  EXPECT_THAT(out, Not(HasSubstr("column country")));
  EXPECT_THAT(out, Not(HasSubstr("location_type db type")));  // int(11) against INT

  EXPECT_THAT(Columns("bot_type"),
              ElementsAre("id varchar(255) NOT NULL PRI", "name varchar(255) NOT NULL",
                          "active bit(1) NOT NULL", "legacy int(11) NULL"));
  // CONCAT gives NULL as soon as one argument is NULL, so this one comparison proves that both the
  // widened name and the extra column kept their values.
  EXPECT_EQ(
      admin_->Scalar(fmt::format("SELECT CONCAT(name, '/', legacy) FROM {}", Table("bot_type"))),
      "keep-me/7");
  std::vector<std::string> location = Columns("location_record");
  // The seeded table has 19 columns; description and device_id make 21. The check has to stop the
  // test on failure, because the lines below index into the list.
  ASSERT_EQ(location.size(), 21u);
  // Added columns go to the end in the order of the record: description lands at position 19,
  // right behind the 19 seeded ones, and device_id at 20.
  EXPECT_EQ(location[19], "description varchar(255) NULL");
  EXPECT_EQ(location.back(), "device_id varchar(255) NULL MUL");
  // Positions count from 0 in the order of the CREATE TABLE above: id is 0, latitude 4, altitude 7
  // and country 10. These three differ from the record and must still have their seeded
  // definition.
  EXPECT_EQ(location[4], "latitude float NULL");
  EXPECT_EQ(location[10], "country varchar(512) NULL");
  EXPECT_EQ(location[7], "altitude double NOT NULL");
  // The hand-made indexes went, the log's own indexes were built on the existing table.
  EXPECT_THAT(Indexes("location_record"), ElementsAre("idx_device_time_id", "idx_location_time_id",
                                                      "PRIMARY", "uniq_device_location_time"));
  EXPECT_THAT(out, HasSubstr("[storage] [info]  "));
  // Contains is enough here, since the same run also writes the ping, the warnings and the lines
  // for the other changes.
  EXPECT_THAT(NoticeLines(out), ::testing::Contains("Table location_record create index "
                                                    "idx_location_time_id (location_time, id)"));
  EXPECT_EQ(admin_->Scalar(fmt::format("SELECT COLUMN_COMMENT FROM information_schema.COLUMNS "
                                       "WHERE TABLE_SCHEMA = '{}' AND TABLE_NAME = "
                                       "'location_record' AND COLUMN_NAME = 'longitude'",
                                       db_)),
            "");

  // The extra column stays and warns again at every start; what was fixed stays quiet.
  std::string again = OpenAgain();
  EXPECT_THAT(again, HasSubstr("[storage] [warn]  "));
  EXPECT_THAT(again,
              HasSubstr("Table bot_type has column legacy but struct has not related field"));
  // These texts stand for the work of the first open: the widened name, the added columns and the
  // rebuilt indexes. Finding one here would mean that the comparison does not recognise its own
  // result and alters the table at each start. The lasting differences in type, default and
  // nullability are not checked again.
  EXPECT_THAT(again, Not(HasSubstr("change type")));
  EXPECT_THAT(again, Not(HasSubstr("description")));
  EXPECT_THAT(again, Not(HasSubstr("create index")));
  EXPECT_THAT(again, Not(HasSubstr("add column")));
  EXPECT_THAT(Indexes("location_record"), ElementsAre("idx_device_time_id", "idx_location_time_id",
                                                      "PRIMARY", "uniq_device_location_time"));
}

TEST_F(SyncTest, ALogOfThePreviousLayoutGainsTheDeviceAndKeepsEveryReport) {
  // The table as the previous version made it: twenty columns and the time index, with
  // reports that share a time and one without a time.
  admin_->Query(fmt::format("CREATE DATABASE `{}` CHARACTER SET utf8mb4", db_));
  // The time index already has the name and columns the record asks for, so only device_id and the
  // two indexes that start with it are left to add.
  admin_->Query(fmt::format(
      "CREATE TABLE {} (`id` VARCHAR(255) PRIMARY KEY NOT NULL, `callback_time` DATETIME NULL, "
      "`location_time` DATETIME NULL, `location_type` INT NULL, `latitude` DOUBLE NULL, "
      "`longitude` DOUBLE NULL, `accuracy` DOUBLE NULL, `altitude` DOUBLE NULL, "
      "`bearing` DOUBLE NULL, `speed` DOUBLE NULL, `country` VARCHAR(255) NULL, "
      "`province` VARCHAR(255) NULL, `city` VARCHAR(255) NULL, `district` VARCHAR(255) NULL, "
      "`street` VARCHAR(255) NULL, `street_number` VARCHAR(255) NULL, "
      "`city_code` VARCHAR(255) NULL, `ad_code` VARCHAR(255) NULL, `address` VARCHAR(255) NULL, "
      "`description` VARCHAR(255) NULL, INDEX `idx_location_time_id` (`location_time`, `id`)) "
      "DEFAULT CHARSET utf8mb4",
      Table("location_record")));
  // Rows a and b share a time. They could not both stand under the unique index if they had the
  // same device, but the new device_id is NULL in each, and a unique index does not treat NULLs as
  // equal, so it can be built over the old rows.
  admin_->Query(
      fmt::format("INSERT INTO {} (id, location_time, latitude, city, description) VALUES "
                  "('a', '2023-01-05 09:00:00', 31.1, '上海', 'x'), ('b', '2023-01-05 09:00:00', "
                  "31.2, '', ''), "
                  "('c', NULL, 0, NULL, 'untimed')",
                  Table("location_record")));
  // CONCAT_WS leaves out NULL arguments, which would make a missing value invisible and shift the
  // rest. IFNULL puts '-' in its place, so row c reads "c/-/0/-/untimed". ORDER BY id keeps the
  // text the same from run to run.
  const std::string kRows = fmt::format(
      "SELECT GROUP_CONCAT(CONCAT_WS('/', id, IFNULL(location_time, '-'), latitude, "
      "IFNULL(city, '-'), description) ORDER BY id SEPARATOR ';') FROM {}",
      Table("location_record"));
  const std::string before = admin_->Scalar(kRows);

  std::string out = OpenAgain();
  // The list names what must appear, in any order; other lines such as the ping are allowed beside
  // it.
  EXPECT_THAT(NoticeLines(out),
              ::testing::IsSupersetOf({"Table location_record add column device_id VARCHAR(255)",
                                       "Table location_record create index idx_device_time_id "
                                       "(device_id, location_time, id)",
                                       "Table location_record create unique index "
                                       "uniq_device_location_time (device_id, location_time)"}));
  EXPECT_THAT(out, Not(HasSubstr("[warn]")));
  // One string holds the compared columns of all rows, so a lost, doubled or altered report would
  // show here.
  EXPECT_EQ(admin_->Scalar(kRows), before);
  // All 3 old rows keep NULL: the synchronisation adds the column but invents no device for
  // reports that never named one.
  EXPECT_EQ(admin_->Scalar(fmt::format("SELECT COUNT(*) FROM {} WHERE device_id IS NULL",
                                       Table("location_record"))),
            "3");
  EXPECT_EQ(Columns("location_record").back(), "device_id varchar(255) NULL MUL");

  // The old reports read back through the data source beside a new one of a device.
  mysqlds::DataSource& ds = *sources_.back();
  model::LocationRecord report;
  report.Id = "d";
  report.DeviceId = "phone";
  // The returned error is true when something failed, hence ASSERT_FALSE for success. The new
  // report has a device but no time, so the unique pair cannot collide.
  ASSERT_FALSE(ds.RecordLocation(report));
  std::vector<model::LocationRecord> all;
  ASSERT_FALSE(ds.GetLocationRecord({}, &all));
  // An empty query sets no window and no limit, so it returns the 3 old reports and the new one.
  EXPECT_EQ(all.size(), 4u);

  // Later starts keep the column and the indexes as they are, quietly.
  const std::string layout = ShowCreate("location_record");
  std::string again = OpenAgain();
  EXPECT_EQ(NoticeLines(again), std::vector<std::string>{"PING DATABASE mysql"});
  EXPECT_EQ(ShowCreate("location_record"), layout);
}

TEST_F(SyncTest, AnIndexAddedByHandIsDroppedAtTheNextStartAndTheOwnIndexKept) {
  OpenAgain();
  admin_->Query(
      fmt::format("CREATE INDEX `hand_made` ON {} (`location_time`)", Table("location_record")));
  // This makes sure the extra index is really there. Otherwise its absence after the next open
  // would prove nothing.
  ASSERT_THAT(Indexes("location_record"),
              UnorderedElementsAre("PRIMARY", "hand_made", "idx_location_time_id",
                                   "idx_device_time_id", "uniq_device_location_time"));
  std::string out = OpenAgain();
  EXPECT_THAT(Indexes("location_record"), ElementsAre("idx_device_time_id", "idx_location_time_id",
                                                      "PRIMARY", "uniq_device_location_time"));
  // The final list alone would look the same if all indexes had been dropped and built anew. The
  // missing notice shows that the log's own indexes were left in place.
  EXPECT_THAT(out, Not(HasSubstr("create index")));
}

TEST_F(SyncTest, AnIndexUnderTheOwnNameWithOtherColumnsIsRebuilt) {
  OpenAgain();
  // The index is swapped in one statement, so the name stays while the column list loses id. A
  // synchronisation that compares names alone would take this index for its own and keep it.
  admin_->Query(
      fmt::format("ALTER TABLE {} DROP INDEX `idx_location_time_id`, ADD INDEX "
                  "`idx_location_time_id` (`location_time`)",
                  Table("location_record")));
  // Confirms the starting point, since the final check would also pass if the ALTER had changed
  // nothing.
  ASSERT_EQ(IndexColumns("location_record", "idx_location_time_id"), "location_time");
  std::string out = OpenAgain();
  EXPECT_EQ(IndexColumns("location_record", "idx_location_time_id"), "location_time,id");
  EXPECT_THAT(out, HasSubstr("Table location_record create index idx_location_time_id"));
}

TEST_F(SyncTest, TablesOfOtherEnginesAreLeftAlone) {
  admin_->Query(fmt::format("CREATE DATABASE `{}` CHARACTER SET utf8mb4", db_));
  // The table has the name of one of the records but a different engine and none of the record's
  // columns, so a synchronisation that looked only at the name would have to change it.
  admin_->Query(fmt::format("CREATE TABLE {} (`x` INT) ENGINE=MEMORY", Table("webhook")));
  std::string out = OpenAgain();
  // Neither the missing columns were added nor x reported: the table is skipped as a whole, and
  // the next check shows that this happens without a notice.
  EXPECT_THAT(Columns("webhook"), ElementsAre("x int(11) NULL"));
  EXPECT_THAT(out, Not(HasSubstr("Table webhook")));
}

}  // namespace
}  // namespace storage_test
