/*
 * Checks the indented log form of a record: its layout, its escapes and its two-digit exponents,
 * which differ from the compact answer form, and what happens when a record cannot be written.
 */
#include "api/log_json.h"

#include <gtest/gtest.h>

#include <cmath>

#include "http/json_writer.h"
#include "model/location_record.h"

namespace {

TEST(LogJson, IndentedRecordKeepsTwoDigitSmallExponents) {
  model::LocationRecord r;
  r.Id = "7";
  r.Latitude = 1e-7;
  r.Longitude = 2.5e-10;
  r.Speed = 1.5e21;
  r.City = "<a&b>";
  std::string text;
  // Returns true on success, the reverse of json::WriteRecord, whose error is true on failure.
  ASSERT_TRUE(logjson::WriteRecordIndented(r, &text));
  EXPECT_EQ(text,
            "{\n"
            "  \"id\": \"7\",\n"
            "  \"callbackTime\": \"0001-01-01 00:00:00\",\n"
            "  \"locationTime\": \"0001-01-01 00:00:00\",\n"
            "  \"latitude\": 1e-07,\n"
            "  \"longitude\": 2.5e-10,\n"
            "  \"speed\": 1.5e+21,\n"
            "  \"city\": \"\\u003ca\\u0026b\\u003e\"\n"
            "}");
  // The answer form of the same record writes the exponent without its leading zero.
  std::string answer;
  json::Writer w(&answer);
  ASSERT_FALSE(json::WriteRecord(w, r));
  EXPECT_NE(answer.find("\"latitude\":1e-7,"), std::string::npos) << answer;
}

TEST(LogJson, RecordThatCannotBeWrittenGivesAnEmptyMessage) {
  model::LocationRecord r;
  r.Altitude = std::nan("");
  // The preset text shows that a failed write leaves the caller's string as it was.
  std::string text = "unchanged";
  EXPECT_FALSE(logjson::WriteRecordIndented(r, &text));
  EXPECT_EQ(text, "unchanged");
}

}  // namespace
