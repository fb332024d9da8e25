/*
 * Checks how util::Time reads a raw JSON value, quotes included, and how it prints itself and
 * writes itself back. A table drives UnmarshalJSON through accepted and refused inputs; the
 * refused rows pin the full error text, so a new wording in the parser needs the same change here.
 * Further tests compare Instant() with absl times built in UTC, which checks the zone shift and
 * the fraction that String() does not show. The last two cover null, the clearing of a value after
 * a failed read, and the zero and UTC values.
 */
#include "util/time.h"

#include <gtest/gtest.h>

namespace {

// The one want column serves both outcomes, and ok decides which call it is compared with:
// String() for an accepted row, the error's Text() for a refused one.
struct Case {
  std::string_view raw;   // the raw JSON value handed to UnmarshalJSON
  std::string_view want;  // String() after success, or the error text
  bool ok;
};

// Inputs read in Asia/Shanghai; accepted values are shown back in that zone.
const Case kCases[] = {
    {R"("2023-01-05 09:03:07")", "2023-01-05 09:03:07", true},
    {R"("2023-01-05   09:03:07")", "2023-01-05 09:03:07", true},
    {R"("2023-01-05 9:03:07")", "2023-01-05 09:03:07", true},
    {R"("2023-01-05 09:03:07.5")", "2023-01-05 09:03:07", true},
    {R"("2024-02-29 00:00:00")", "2024-02-29 00:00:00", true},
    {R"("2000-02-29 23:59:59")", "2000-02-29 23:59:59", true},
    {R"("2023-01-05T09:03:07")",
     R"(parsing time "\"2023-01-05T09:03:07\"" as "\"2006-01-02 15:04:05\"": cannot parse "T09:03:07\"" as " ")",
     false},
    {R"("2023-1-05 09:03:07")",
     R"(parsing time "\"2023-1-05 09:03:07\"" as "\"2006-01-02 15:04:05\"": cannot parse "1-05 09:03:07\"" as "01")",
     false},
    {R"("2023-01-05 123:03:07")",
     R"(parsing time "\"2023-01-05 123:03:07\"" as "\"2006-01-02 15:04:05\"": cannot parse "3:03:07\"" as ":")",
     false},
    {R"("2023-01-05 09:3:07")",
     R"(parsing time "\"2023-01-05 09:3:07\"" as "\"2006-01-02 15:04:05\"": cannot parse "3:07\"" as "04")",
     false},
    {R"("23-01-05 09:03:07")",
     R"(parsing time "\"23-01-05 09:03:07\"" as "\"2006-01-02 15:04:05\"": cannot parse "23-01-05 09:03:07\"" as "2006")",
     false},
    {R"("2023/01/05 09:03:07")",
     R"(parsing time "\"2023/01/05 09:03:07\"" as "\"2006-01-02 15:04:05\"": cannot parse "/01/05 09:03:07\"" as "-")",
     false},
    {R"("2023-01-05 09:03:07Z")",
     R"(parsing time "\"2023-01-05 09:03:07Z\"" as "\"2006-01-02 15:04:05\"": cannot parse "Z\"" as "\"")",
     false},
    {R"("2023-01-05 09:03:07.")",
     R"(parsing time "\"2023-01-05 09:03:07.\"" as "\"2006-01-02 15:04:05\"": cannot parse ".\"" as "\"")",
     false},
    {R"("2023-02-29 00:00:00")", R"(parsing time "\"2023-02-29 00:00:00\"": day out of range)",
     false},
    {R"("1900-02-29 00:00:00")", R"(parsing time "\"1900-02-29 00:00:00\"": day out of range)",
     false},
    {R"("2023-04-31 00:00:00")", R"(parsing time "\"2023-04-31 00:00:00\"": day out of range)",
     false},
    {R"("2023-01-00 00:00:00")", R"(parsing time "\"2023-01-00 00:00:00\"": day out of range)",
     false},
    // The day is tested only after the whole input; a later field fails first.
    {R"("2023-02-30 25:00:00")", R"(parsing time "\"2023-02-30 25:00:00\"": hour out of range)",
     false},
    {R"("2023-13-01 00:00:00")", R"(parsing time "\"2023-13-01 00:00:00\"": month out of range)",
     false},
    {R"("2023-00-01 00:00:00")", R"(parsing time "\"2023-00-01 00:00:00\"": month out of range)",
     false},
    {R"("2023-01-01 24:00:00")", R"(parsing time "\"2023-01-01 24:00:00\"": hour out of range)",
     false},
    {R"("2023-01-01 23:60:00")", R"(parsing time "\"2023-01-01 23:60:00\"": minute out of range)",
     false},
    {R"("2023-01-01 23:59:60")", R"(parsing time "\"2023-01-01 23:59:60\"": second out of range)",
     false},
    {R"("")", R"(parsing time "\"\"" as "\"2006-01-02 15:04:05\"": cannot parse "\"" as "2006")",
     false},
    {"123", R"(parsing time "123" as "\"2006-01-02 15:04:05\"": cannot parse "123" as "\"")",
     false},
    {"true", R"(parsing time "true" as "\"2006-01-02 15:04:05\"": cannot parse "true" as "\"")",
     false},
    {R"({"a":1})",
     R"(parsing time "{\"a\":1}" as "\"2006-01-02 15:04:05\"": cannot parse "{\"a\":1}" as "\"")",
     false},
    {"[]", R"(parsing time "[]" as "\"2006-01-02 15:04:05\"": cannot parse "[]" as "\"")", false},
    // Escapes are not resolved: the raw bytes are read.
    {R"("2023-01-05\u002009:03:07")",
     R"(parsing time "\"2023-01-05\\u002009:03:07\"" as "\"2006-01-02 15:04:05\"": cannot parse "\\u002009:03:07\"" as " ")",
     false},
    // Bytes below 0x20 and above 0x7F are quoted as \xNN; 0x7F itself is kept.
    {"\"\xff\t\x7f\"",
     "parsing time \"\\\"\\xff\\x09\x7f\\\"\" as \"\\\"2006-01-02 15:04:05\\\"\": cannot parse "
     "\"\\xff\\x09\x7f\\\"\" as \"2006\"",
     false},
};

TEST(TimeUnmarshalJSON, ReadsAndRefusesByTheTable) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.raw));
    // A new value for each row, so no row can pass on what an earlier one left behind.
    util::Time t;
    util::Error err = t.UnmarshalJSON(c.raw);
    if (c.ok) {
      // An Error tests true when something failed. ASSERT leaves the whole test at the first wrong
      // row, so the rows after it are not tried; the EXPECT lines let the loop go on.
      ASSERT_FALSE(err) << err.Text();
      EXPECT_EQ(t.String(), c.want);
      EXPECT_TRUE(t.InShanghai());
    } else {
      ASSERT_TRUE(err);
      EXPECT_EQ(err.Text(), c.want);
      // t was zero before the call, so this catches a half-read value being left behind. That an
      // earlier value is wiped is checked in NullLeavesTheValueAndAFailureClearsIt.
      EXPECT_EQ(t, util::Time()) << "a failed read clears the value";
    }
  }
}

TEST(TimeUnmarshalJSON, ReadsWallClockInShanghai) {
  util::Time t;
  ASSERT_FALSE(t.UnmarshalJSON(R"("2023-01-05 09:03:07")"));
  // Shanghai is eight hours ahead of UTC, so 09:03:07 there is 01:03:07 UTC. Comparing instants
  // would catch a zone that is only attached for display and not applied when reading.
  EXPECT_EQ(t.Instant(),
            absl::FromCivil(absl::CivilSecond(2023, 1, 5, 1, 3, 7), absl::UTCTimeZone()));
  EXPECT_EQ(t.MarshalJSON(), R"("2023-01-05 09:03:07")");
}

TEST(TimeUnmarshalJSON, KeepsTheFirstNineFractionDigits) {
  // The same whole second as the inputs below, so subtracting it leaves just the fraction.
  const absl::Time base =
      absl::FromCivil(absl::CivilSecond(2023, 1, 5, 1, 3, 7), absl::UTCTimeZone());
  struct {
    std::string_view raw;
    int64_t nanos;
  } cases[] = {
      {R"("2023-01-05 09:03:07.5")", 500000000},
      {R"("2023-01-05 09:03:07,5")", 500000000},
      {R"("2023-01-05 09:03:07.000000001")", 1},
      {R"("2023-01-05 09:03:07.123456789999")", 123456789},
  };
  for (const auto& c : cases) {
    util::Time t;
    ASSERT_FALSE(t.UnmarshalJSON(c.raw)) << c.raw;
    // Digits after the ninth are cut, not rounded: .123456789999 gives 123456789 ns, where
    // rounding would give 123456790. A comma serves as the decimal mark as well as a dot.
    EXPECT_EQ(t.Instant() - base, absl::Nanoseconds(c.nanos)) << c.raw;
    EXPECT_EQ(t.String(), "2023-01-05 09:03:07");
  }
}

TEST(TimeUnmarshalJSON, NullLeavesTheValueAndAFailureClearsIt) {
  util::Time t;
  ASSERT_FALSE(t.UnmarshalJSON(R"("2023-01-05 09:03:07")"));
  // Copied before the null read, so the comparison below shows that null succeeds and changes
  // nothing.
  const util::Time set = t;
  EXPECT_FALSE(t.UnmarshalJSON("null"));
  EXPECT_EQ(t, set);
  // A date without a time of day is refused. t holds a real value at this point, so the zero found
  // afterwards proves the failed read reset it.
  EXPECT_TRUE(t.UnmarshalJSON(R"("2023-01-05")"));
  EXPECT_TRUE(t.IsZero());
  EXPECT_EQ(t.String(), "0001-01-01 00:00:00");
}

TEST(TimeString, ZeroValueAndUtcValues) {
  EXPECT_EQ(util::Time().String(), "0001-01-01 00:00:00");
  EXPECT_EQ(util::Time().MarshalJSON(), "\"0001-01-01 00:00:00\"");
  // The false keeps the value in UTC, so the hour prints as built; shown in Shanghai the same
  // instant would read 17:03:07.
  util::Time utc(absl::FromCivil(absl::CivilSecond(2023, 1, 5, 9, 3, 7), absl::UTCTimeZone()),
                 false);
  EXPECT_EQ(utc.String(), "2023-01-05 09:03:07");
}

}  // namespace
