// The rules of a device identifier, and the member in a report's JSON form.
#include <gtest/gtest.h>

#include <string>

#include "device/device_id.h"
#include "http/json_reader.h"
#include "http/json_writer.h"

namespace {

// Control characters are refused anywhere, white space just at the two ends. The row with a zero
// byte passes its length, 3, because the plain literal would end at the zero and become the valid
// identifier "a".
TEST(DeviceId, RulesOfTheIdentifier) {
  const std::string kLength = "deviceId 长度必须在 1 到 128 个字符之间";
  const std::string kControl = "deviceId 不能包含控制字符";
  const std::string kSpace = "deviceId 首尾不能有空白字符";
  struct Case {
    std::string id;
    std::string error;  // empty: accepted
  };
  const Case cases[] = {
      {"", ""},  // no device
      {"phone-1", ""},
      {"my phone", ""},  // white space inside
      {std::string(128, 'x'), ""},
      {std::string(129, 'x'), kLength},
      // Characters, not bytes: 128 three-byte characters pass, 129 do not.
      {[] {
         // 128 of these take 384 bytes, so a limit on bytes would refuse them.
         std::string s;
         for (int i = 0; i < 128; ++i) s += "手";
         return s;
       }(),
       ""},
      {[] {
         std::string s;
         for (int i = 0; i < 129; ++i) s += "手";
         return s;
       }(),
       kLength},
      {std::string("a\0b", 3), kControl},
      {"a\tb", kControl},
      {"a\x7f", kControl},
      {"a\xc2\x85z", kControl},   // U+0085, a C1 control
      {"a\xc2\x9f", kControl},    // U+009F
      {"\xc2\xa0phone", kSpace},  // no-break space in front
      {" phone", kSpace},
      {"phone ", kSpace},
      {"phone\xe3\x80\x80", kSpace},  // ideographic space behind
      {"\n", kControl},               // a control first, even where it is white space
  };
  for (const Case& c : cases) {
    util::Error err = device::CheckDeviceId(c.id);
    EXPECT_EQ(err ? err.Text() : "", c.error) << c.id;
  }
}

TEST(DeviceId, ABatchNamesTheElementThatBreaksARule) {
  // The middle record keeps its empty identifier, which passes as no device. The 2 in the message
  // is therefore the position in the batch, not a count of the identifiers present.
  std::vector<model::LocationRecord> batch(3);
  batch[0].DeviceId = "ok";
  batch[2].DeviceId = " bad";
  EXPECT_EQ(device::CheckDevices(batch).Text(),
            "第 2 条定位信息 (从 0 起): deviceId 首尾不能有空白字符");
  batch[2].DeviceId = "fine";
  EXPECT_FALSE(device::CheckDevices(batch));
}

// Whole strings are compared, so the order of members is fixed too. An unset identifier writes no
// member at all, while the two times are written even when unset, as year 1.
TEST(DeviceId, TheJsonFormWritesItAfterTheDescriptionAndOnlyWhenSet) {
  model::LocationRecord r;
  r.Id = "1";
  r.Description = "d";
  std::string without;
  json::Writer w1(&without);
  ASSERT_FALSE(json::WriteRecord(w1, r));
  EXPECT_EQ(without, R"({"id":"1","callbackTime":"0001-01-01 00:00:00",)"
                     R"("locationTime":"0001-01-01 00:00:00","description":"d"})");
  r.DeviceId = "phone";
  std::string with;
  json::Writer w2(&with);
  ASSERT_FALSE(json::WriteRecord(w2, r));
  EXPECT_EQ(with, R"({"id":"1","callbackTime":"0001-01-01 00:00:00",)"
                  R"("locationTime":"0001-01-01 00:00:00","description":"d","deviceId":"phone"})");

  model::LocationRecord read;
  ASSERT_FALSE(json::Read(R"({"deviceId":"phone-2"})", &read));
  EXPECT_EQ(read.DeviceId, "phone-2");
  // A number is not turned into text: the read fails, and the error has to name the member so the
  // sender can find it.
  util::Error err = json::Read(R"({"deviceId":7})", &read);
  EXPECT_TRUE(err);
  EXPECT_NE(err.Text().find("deviceId"), std::string::npos) << err.Text();
}

}  // namespace
