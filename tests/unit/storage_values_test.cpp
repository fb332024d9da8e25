// Value conversions between records and columns, blank texts, the notice line, the
// settings decoding and the pool sizes.
// GCC 12 warns falsely inside <regex> (std::function in its automaton) under the sanitizers.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>
#include <regex>

#include <toml++/toml.h>

#include "model/bot_type.h"
#include "model/location_record.h"
#include "storage/mysql/datasource.h"
#include "storage/mysql/pool.h"
#include "storage/mysql/record_io.h"
#include "storage/mysql/settings.h"
#include "storage/notice.h"

namespace {

TEST(Values, TimesAreWrittenAsShanghaiWallClockWithoutFraction) {
  absl::Time utc_noon =
      absl::FromCivil(absl::CivilSecond(2023, 1, 5, 1, 3, 7), absl::UTCTimeZone());
  EXPECT_EQ(mysqlds::DatetimeText(util::Time(utc_noon, false)), "2023-01-05 09:03:07");
  EXPECT_EQ(mysqlds::DatetimeText(util::Time(utc_noon + absl::Milliseconds(999), true)),
            "2023-01-05 09:03:07");

  model::LocationRecord r;
  r.Id = "x";
  r.LocationTime = util::Time(utc_noon, true);
  r.Latitude = 0;
  std::deque<std::string> texts;
  std::vector<mysqlds::Param> params = mysqlds::RecordParams(r, &texts);
  ASSERT_EQ(params.size(), 21u);
  EXPECT_EQ(params[1].kind, mysqlds::Param::Kind::kNull);  // zero callbackTime
  EXPECT_EQ(params[2].text, "2023-01-05 09:03:07");
  EXPECT_EQ(params[3].kind, mysqlds::Param::Kind::kInt);
  EXPECT_EQ(params[4].kind, mysqlds::Param::Kind::kDouble);  // 0 stays a number, not NULL
  EXPECT_EQ(params[12].kind, mysqlds::Param::Kind::kText);   // "" stays a text, not NULL
  EXPECT_EQ(params[20].kind, mysqlds::Param::Kind::kNull);   // but no device is NULL
  r.DeviceId = "phone";
  EXPECT_EQ(mysqlds::RecordParams(r, &texts)[20].text, "phone");

  std::vector<mysqlds::Param> bt = mysqlds::RecordParams(model::BotType{"1", "n", true}, &texts);
  EXPECT_EQ(bt[2].int_value, 1);
}

TEST(Values, DatetimesAreReadAsShanghaiWallClock) {
  MYSQL_TIME t{};
  EXPECT_EQ(mysqlds::TimeFromDatetime(t), util::Time());  // 0000-00-00 00:00:00
  t.year = t.month = t.day = 1;
  EXPECT_EQ(mysqlds::TimeFromDatetime(t), util::Time());  // 0001-01-01 00:00:00
  t.second = 1;
  EXPECT_EQ(mysqlds::TimeFromDatetime(t).String(), "0001-01-01 00:00:01");
  t = MYSQL_TIME{};
  t.year = 2023, t.month = 1, t.day = 5, t.hour = 9, t.minute = 3, t.second = 7;
  util::Time read = mysqlds::TimeFromDatetime(t);
  EXPECT_TRUE(read.InShanghai());
  EXPECT_EQ(read.String(), "2023-01-05 09:03:07");
  EXPECT_EQ(read.Instant(),
            absl::FromCivil(absl::CivilSecond(2023, 1, 5, 1, 3, 7), absl::UTCTimeZone()));
}

// The instants of a run of rows go by their hour's start; they must be those of the
// zone's own conversion, across Shanghai's summer-time changes of 1986-1991 (a skipped and
// a repeated hour) and for dates the server may hold (month ends, days beyond them).
TEST(Values, DatetimesOfConsecutiveRowsMatchTheZonesConversion) {
  std::mt19937_64 rng(9);
  std::vector<MYSQL_TIME> times;
  auto add = [&](unsigned y, unsigned mo, unsigned d, unsigned h, unsigned mi, unsigned s) {
    MYSQL_TIME t{};
    t.year = y, t.month = mo, t.day = d, t.hour = h, t.minute = mi, t.second = s;
    times.push_back(t);
  };
  for (unsigned h = 0; h < 4; ++h) {
    for (unsigned m = 0; m < 60; m += 7) {
      for (unsigned s : {0u, 31u, 59u}) {
        add(1986, 5, 4, h, m, s);   // summer time began at 02:00
        add(1991, 9, 15, h, m, s);  // and ended at 02:00 for the last time
        add(2023, 6, 1, 9 + h, m, s);
      }
    }
  }
  for (int i = 0; i < 20000; ++i) {
    add(1900 + static_cast<unsigned>(rng() % 200), 1 + static_cast<unsigned>(rng() % 12),
        1 + static_cast<unsigned>(rng() % 31), static_cast<unsigned>(rng() % 24),
        static_cast<unsigned>(rng() % 60), static_cast<unsigned>(rng() % 60));
  }
  add(2023, 2, 30, 10, 0, 0);  // beyond the month's end: normalised like the zone does
  for (const MYSQL_TIME& t : times) {
    const absl::Time want =
        absl::FromCivil(absl::CivilSecond(t.year, t.month, t.day, t.hour, t.minute, t.second),
                        util::ShanghaiZone());
    ASSERT_EQ(mysqlds::TimeFromDatetime(t).Instant(), want)
        << t.year << "-" << t.month << "-" << t.day << " " << t.hour << ":" << t.minute << ":"
        << t.second;
  }
}

TEST(Values, BitsToBool) {
  bool b = true;
  EXPECT_FALSE(mysqlds::BoolFromBits(std::string(1, '\0'), "active", &b));
  EXPECT_FALSE(b);
  EXPECT_FALSE(mysqlds::BoolFromBits("\x01", "active", &b));
  EXPECT_TRUE(b);
  EXPECT_THAT(mysqlds::BoolFromBits("\x02", "active", &b).Text(), ::testing::HasSubstr("active"));
}

TEST(Values, BlankIsOnlyAsciiWhiteSpace) {
  for (std::string_view s : {"", " ", "\t\n\v\f\r ", "   "}) EXPECT_TRUE(mysqlds::IsBlank(s)) << s;
  for (std::string_view s : {"a", " a", "\xC2\xA0", "\xE3\x80\x80", "\x08"}) {
    EXPECT_FALSE(mysqlds::IsBlank(s)) << s;
  }
}

TEST(Values, NoticeLineForm) {
  std::string line = storage::FormatNotice(storage::NoticeLevel::kInfo, "PING DATABASE mysql");
  EXPECT_TRUE(std::regex_match(
      line,
      std::regex(
          R"(\[storage\] \[info\]  \d{4}/\d\d/\d\d \d\d:\d\d:\d\d\.\d{6} PING DATABASE mysql)")))
      << line;
  EXPECT_TRUE(
      storage::FormatNotice(storage::NoticeLevel::kWarn, "w").starts_with("[storage] [warn]  "));
}

TEST(Values, SettingsDecodeLeniently) {
  toml::table entry{
      {"type", "mysql"},
      {"Config", toml::table{{"DATASOURCES", toml::array{"a", 3, "b"}}, {"autoSync", true}}}};
  mysqlds::Config c = mysqlds::DecodeConfig(entry);
  EXPECT_THAT(c.DataSources, ::testing::ElementsAre("a", "", "b"));
  EXPECT_TRUE(c.AutoSync);
  EXPECT_EQ(c.Name(), "mysql");
  toml::table wrong{{"config", toml::table{{"datasources", "a"}, {"autosync", "true"}}}};
  c = mysqlds::DecodeConfig(wrong);
  EXPECT_TRUE(c.DataSources.empty());
  EXPECT_FALSE(c.AutoSync);
  EXPECT_TRUE(mysqlds::DecodeConfig(toml::value<int64_t>(1)).DataSources.empty());
}

TEST(Values, PoolSizesKeepAPreforkDeploymentUnderTheServersLimit) {
  // One worker per processor and the master's one connection, against 151.
  for (unsigned cores : {1u, 2u, 4u, 15u, 16u, 32u, 64u, 128u}) {
    size_t worker = mysqlds::DefaultPoolSize(true, cores);
    EXPECT_LT(worker * cores + 1, 151u) << cores;
    EXPECT_GE(worker, 1u);
  }
  EXPECT_EQ(mysqlds::DefaultPoolSize(true, 15), 8u);
  EXPECT_EQ(mysqlds::DefaultPoolSize(true, 2), 60u);
  EXPECT_EQ(mysqlds::DefaultPoolSize(false, 15), 60u);
  EXPECT_EQ(mysqlds::DefaultPoolSize(false, 2), 8u);
}

}  // namespace
