// The tables of the records: names, column definitions and the exact CREATE TABLE texts.
#include <gtest/gtest.h>

#include "model/bot_type.h"
#include "model/location_record.h"
#include "model/tables.h"
#include "storage/mysql/schema.h"

namespace {

using mysqlds::CreateTableSql;
using mysqlds::TableOf;

// An underscore goes before each capital after the first letter, then everything is lowercased, so
// a run of capitals is split letter by letter: QQBot gives q_q_bot, not qq_bot. A name already in
// snake case comes back unchanged.
TEST(Schema, NamingRule) {
  for (auto [in, out] :
       std::vector<std::pair<std::string, std::string>>{{"LocationRecord", "location_record"},
                                                        {"StreetNumber", "street_number"},
                                                        {"AdCode", "ad_code"},
                                                        {"Id", "id"},
                                                        {"QQBot", "q_q_bot"},
                                                        {"already_snake", "already_snake"}}) {
    EXPECT_EQ(mysqlds::SnakeName(in), out);
  }
}

// Each statement is compared as one whole string, so column order, nullability, spacing and index
// order all count. The names `qq_bot` and `webhook` differ from what the naming rule would give
// for QQBot and WebHook (q_q_bot, web_hook), so renaming such a table to follow the rule breaks
// this test.
TEST(Schema, CreateTableStatementsAreExact) {
  EXPECT_EQ(CreateTableSql(TableOf<model::QQBot>(), "utf8mb4"),
            "CREATE TABLE IF NOT EXISTS `qq_bot` (`id` VARCHAR(255) PRIMARY KEY NOT NULL, `qq` "
            "VARCHAR(255) NOT NULL, `addr` VARCHAR(255) NOT NULL, `secret` VARCHAR(255) NOT NULL, "
            "`active` BIT(1) NOT NULL) DEFAULT CHARSET utf8mb4");
  EXPECT_EQ(CreateTableSql(TableOf<model::WebHook>(), "latin1"),
            "CREATE TABLE IF NOT EXISTS `webhook` (`id` VARCHAR(255) PRIMARY KEY NOT NULL, `addr` "
            "VARCHAR(255) NOT NULL, `secret` VARCHAR(255) NOT NULL, `active` BIT(1) NOT NULL) "
            "DEFAULT CHARSET latin1");
  // With an empty charset the whole DEFAULT CHARSET clause is left out, together with the space
  // before it.
  EXPECT_EQ(CreateTableSql(TableOf<model::BotType>(), ""),
            "CREATE TABLE IF NOT EXISTS `bot_type` (`id` VARCHAR(255) PRIMARY KEY NOT NULL, `name` "
            "VARCHAR(255) NOT NULL, `active` BIT(1) NOT NULL)");
  EXPECT_EQ(CreateTableSql(TableOf<model::BotAccess>(), "utf8mb4"),
            "CREATE TABLE IF NOT EXISTS `bot_access` (`id` VARCHAR(255) PRIMARY KEY NOT NULL, "
            "`type` VARCHAR(255) NOT NULL, `token` VARCHAR(255) NOT NULL, `active` BIT(1) NOT "
            "NULL) DEFAULT CHARSET utf8mb4");
  // Here the columns other than `id` may be NULL, and device_id has its own binary collation, so
  // device ids differing only in letter case are distinct. MySQL lets a unique index hold several
  // rows with a NULL in a key column, so records without a device or time do not collide.
  EXPECT_EQ(
      CreateTableSql(TableOf<model::LocationRecord>(), "utf8mb4"),
      "CREATE TABLE IF NOT EXISTS `location_record` (`id` VARCHAR(255) PRIMARY KEY NOT NULL, "
      "`callback_time` DATETIME NULL, `location_time` DATETIME NULL, `location_type` INT NULL, "
      "`latitude` DOUBLE NULL, `longitude` DOUBLE NULL, `accuracy` DOUBLE NULL, `altitude` DOUBLE "
      "NULL, `bearing` DOUBLE NULL, `speed` DOUBLE NULL, `country` VARCHAR(255) NULL, `province` "
      "VARCHAR(255) NULL, `city` VARCHAR(255) NULL, `district` VARCHAR(255) NULL, `street` "
      "VARCHAR(255) NULL, `street_number` VARCHAR(255) NULL, `city_code` VARCHAR(255) NULL, "
      "`ad_code` VARCHAR(255) NULL, `address` VARCHAR(255) NULL, `description` VARCHAR(255) "
      "NULL, `device_id` VARCHAR(255) CHARACTER SET utf8mb4 COLLATE utf8mb4_bin NULL, INDEX "
      "`idx_location_time_id` (`location_time`, `id`), INDEX `idx_device_time_id` (`device_id`, "
      "`location_time`, `id`), UNIQUE INDEX `uniq_device_location_time` (`device_id`, "
      "`location_time`)) DEFAULT CHARSET utf8mb4");
}

TEST(Schema, IdentifiersAreQuotedWithInnerBackquotesDoubled) {
  EXPECT_EQ(mysqlds::Quoted("orvane-db"), "`orvane-db`");
  // An inner backquote would end the identifier early. Doubled, it stands for itself: a`b becomes
  // `a``b`.
  EXPECT_EQ(mysqlds::Quoted("a`b"), "`a``b`");
  EXPECT_EQ(mysqlds::Quoted(""), "``");
}

}  // namespace
