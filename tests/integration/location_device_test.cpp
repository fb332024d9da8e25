// Reports of named devices end to end, the real binary against MariaDB: the member in
// answers, resends answered with the stored report, per-device queries, the newest report
// of each device, the export of one device, and device ids that break a rule.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "support/http_client.h"
#include "support/json_values.h"
#include "support/mysql_env.h"
#include "support/service_process.h"
#include "support/service_suite.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using testsupport::Fetch;
using testsupport::TextValues;

const std::vector<std::string> kJson = {"Content-Type: application/json"};

// The tests share one service and one database through the static port_, db_, env_ and svc_. Each
// test therefore keeps to its own years and device ids, and a check over the whole table has to
// allow for rows of the others.
class Devices : public testsupport::ServiceSuite<Devices> {
 protected:
  static void SetUpTestSuite() {
    StartService("devices", [](int port, const std::string& db) {
      return testsupport::ServiceConfig(port, db);
    });
  }
  // Refusals also arrive with HTTP status 200 and carry their error in the body's code, so the
  // status check holds for good and bad requests alike. Without an answer the result is empty,
  // which lets the caller's checks fail instead of reading an absent response.
  static std::string Post(std::string_view target, std::string_view body) {
    auto r = Fetch(port_, "POST", target, kJson, body);
    EXPECT_TRUE(r.has_value()) << target;
    if (!r) return "";
    EXPECT_EQ(r->status, 200) << body;
    return r->body;
  }
  // The condition goes into the SQL unescaped, so pass only constants of the test. The count comes
  // back as text and is compared with "1", not 1.
  static std::string Count(const std::string& where) {
    return testsupport::QueryScalar(env_, db_,
                                    "SELECT COUNT(*) FROM location_record WHERE " + where);
  }
};

TEST_F(Devices, AResendIsAnsweredWithTheStoredReportAndStoredOnce) {
  std::string first =
      Post("/record/location/post", R"({"locationTime":"2050-01-05 09:03:07","latitude":31.2,)"
                                    R"("description":"d","deviceId":"phone-a"})");
  std::vector<std::string> ids = TextValues(first, "id");
  ASSERT_EQ(ids.size(), 1u) << first;
  // Doubled braces are fmt's escape for single ones. Comparing the whole body also pins the member
  // order, the zero callbackTime and that members not sent, such as city, are left out.
  EXPECT_EQ(first, fmt::format(R"({{"code":200,"data":{{"id":"{}","callbackTime":)"
                               R"("0001-01-01 00:00:00","locationTime":"2050-01-05 09:03:07",)"
                               R"("latitude":31.2,"description":"d","deviceId":"phone-a"}},)"
                               R"("msg":"OK"}})",
                               ids[0]));
  // The resend differs in another member and in a fraction of the second: the first wins.
  std::string again =
      Post("/record/location/post", R"({"locationTime":"2050-01-05 09:03:07.4","latitude":40,)"
                                    R"("deviceId":"phone-a"})");
  // Equal bodies mean the answer still has latitude 31.2 and not 40. The fraction .4 does not make
  // another report: device and whole second identify it.
  EXPECT_EQ(again, first);
  ASSERT_TRUE(svc_->WaitForOutput("重复上报未再保存")) << svc_->Stdout();
  EXPECT_THAT(svc_->Stdout(), HasSubstr(ids[0]));
  EXPECT_EQ(Count("device_id = 'phone-a'"), "1");

  // In a batch: a repeat of the stored report, a new one and its repeat in the same batch.
  std::string batch = Post("/record/location/batch",
                           R"([{"locationTime":"2050-01-05 09:03:07","deviceId":"phone-a"},)"
                           R"({"locationTime":"2050-01-05 09:04:00","deviceId":"phone-a"},)"
                           R"({"locationTime":"2050-01-05 09:04:00","deviceId":"phone-a",)"
                           R"("latitude":9}])");
  std::vector<std::string> batch_ids = TextValues(batch, "id");
  // Each element gets an answer at its own position, repeats included, so three ids come back
  // although only one row is new.
  ASSERT_EQ(batch_ids.size(), 3u) << batch;
  EXPECT_EQ(batch_ids[0], ids[0]);
  EXPECT_NE(batch_ids[1], ids[0]);
  EXPECT_EQ(batch_ids[2], batch_ids[1]);
  EXPECT_THAT(batch, HasSubstr(R"("latitude":31.2)"));  // the stored report, not the resend
  EXPECT_THAT(batch, Not(HasSubstr(R"("latitude":9)")));
  ASSERT_TRUE(svc_->WaitForOutput("批量上报中 2 条为重复上报")) << svc_->Stdout();
  // One row from the first post plus the one for 09:04:00; the two repeats add none.
  EXPECT_EQ(Count("device_id = 'phone-a'"), "2");
}

TEST_F(Devices, QueriesByDeviceAndTheNewestReportOfEach) {
  // Two devices over one hour, interleaved, and a report without a device.
  std::string body = "[";
  // Minutes run 0, 5, ... 25. Even indexes are device a at 10:00, 10:10 and 10:20 (ids 0, 2, 4),
  // odd ones device b at 10:05, 10:15 and 10:25 (ids 1, 3, 5).
  for (int i = 0; i < 6; ++i) {
    body += fmt::format(R"({{"locationTime":"2051-03-01 10:{:02}:00","deviceId":"{}"}},)", i * 5,
                        i % 2 ? "b" : "a");
  }
  // This becomes ids[6], the newest report of all, so it would stand out if reports without a
  // device got into the latest answer.
  body += R"({"locationTime":"2051-03-01 11:00:00"}])";
  std::vector<std::string> ids = TextValues(Post("/record/location/batch", body), "id");
  ASSERT_EQ(ids.size(), 7u);

  auto ids_of = [](const std::string& answer) { return TextValues(answer, "id"); };
  EXPECT_THAT(
      ids_of(Post("/record/location/get", R"({"deviceId":"a","startTime":"2051-03-01 10:00:00",)"
                                          R"("endTime":"2051-03-01 10:30:00","order":"asc"})")),
      ElementsAre(ids[0], ids[2], ids[4]));
  // Descending, the limit counts from the newest end: 10:25, then 10:15.
  EXPECT_THAT(ids_of(Post("/record/location/get", R"({"deviceId":"b","order":"desc","limit":2})")),
              ElementsAre(ids[5], ids[3]));
  // The record named by afterId is itself left out: after 10:05 come 10:15 and 10:25. Without an
  // order the answer ascends.
  EXPECT_THAT(ids_of(Post("/record/location/get",
                          fmt::format(R"({{"deviceId":"b","limit":5,"afterId":"{}"}})", ids[1]))),
              ElementsAre(ids[3], ids[5]));
  EXPECT_THAT(ids_of(Post("/record/location/get", R"({"deviceId":"nobody"})")), ElementsAre());

  std::string latest = Post("/record/location/latest", "{}");
  // Other tests of this suite may have left devices such as phone-a in the table, so a and b need
  // only be among the answer.
  EXPECT_THAT(TextValues(latest, "deviceId"), ::testing::IsSupersetOf({"a", "b"}));
  std::vector<std::string> devices = TextValues(latest, "deviceId");
  EXPECT_TRUE(std::is_sorted(devices.begin(), devices.end()));
  EXPECT_THAT(latest, HasSubstr(ids[4]));
  EXPECT_THAT(latest, HasSubstr(ids[5]));
  EXPECT_THAT(latest, Not(HasSubstr(ids[6])));  // no device: not in the answer
  EXPECT_THAT(ids_of(Post("/record/location/latest", R"({"deviceId":"b"})")), ElementsAre(ids[5]));
  // An unknown device gives an empty array, neither null nor an error.
  EXPECT_EQ(Post("/record/location/latest", R"({"deviceId":"nobody"})"),
            R"({"code":200,"data":[],"msg":"OK"})");

  // The export of one device names it in the file name, made safe for one.
  auto file = Fetch(port_, "GET",
                    "/record/location/export?format=csv&deviceId=a%2F..%20%22x%22"
                    "&startTime=2051-03-01%2000:00:00",
                    {}, "");
  // The id decodes to a/.. "x". Slash, space and both quotes each become an underscore while the
  // dots stay, giving a_..__x_, and the separator before the start time adds one more. With no
  // endTime the name says end. No such device exists, yet the export answers 200.
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(file->status, 200) << file->body;
  EXPECT_EQ(file->Header("Content-Disposition").value_or(""),
            "attachment; filename=\"location_a_..__x__20510301-000000_end.csv\"");
  auto of_a = Fetch(port_, "GET", "/record/location/export?format=geojson&deviceId=a", {}, "");
  ASSERT_TRUE(of_a.has_value());
  EXPECT_EQ(of_a->Header("Content-Disposition").value_or(""),
            "attachment; filename=\"location_a_begin_end.geojson\"");
  // Only the three reports of a are exported, although b has as many in the same hour.
  EXPECT_EQ(TextValues(of_a->body, "locationTime").size(), 3u) << of_a->body;
}

TEST_F(Devices, ADeviceIdThatBreaksARuleIsRefusedAndNothingIsStored) {
  // Rows of other tests may be present, so the total is compared with its earlier value and not
  // with zero.
  const std::string before = Count("1=1");
  // One character above the limit of 128.
  const std::string long_id(129, 'x');
  struct Case {
    std::string device;  // the JSON value
    std::string msg;     // its start
  };
  const Case cases[] = {
      {"7", "json: cannot unmarshal number into Go struct field"},
      {"true", "json: cannot unmarshal bool into Go struct field"},
      {"\"" + long_id + "\"", "deviceId 长度必须在 1 到 128 个字符之间"},
      {R"("a\u0001b")", "deviceId 不能包含控制字符"},
      {R"("a\u0085")", "deviceId 不能包含控制字符"},
      {R"(" lead")", "deviceId 首尾不能有空白字符"},
      {R"("trail\u3000")", "deviceId 首尾不能有空白字符"},
  };
  for (const Case& c : cases) {
    const std::string record =
        fmt::format(R"({{"locationTime":"2052-01-01 00:00:00","deviceId":{}}})", c.device);
    const std::string msg_prefix = R"({"code":500,"data":null,"msg":")";
    EXPECT_THAT(Post("/record/location/post", record), HasSubstr(msg_prefix + c.msg)) << c.device;
    // The valid empty record at index 0 puts the bad one at index 1, which the message must name.
    // The valid one must not be stored either, as the final count checks.
    EXPECT_THAT(Post("/record/location/batch", "[{}," + record + "]"),
                HasSubstr(msg_prefix + "第 1 条定位信息 (从 0 起): " + c.msg))
        << c.device;
    const std::string query = fmt::format(R"({{"deviceId":{}}})", c.device);
    // Both queries apply the same rules to the id as the posts do, so a malformed id is an error
    // here and not an empty result.
    EXPECT_THAT(Post("/record/location/get", query), HasSubstr(msg_prefix + c.msg)) << c.device;
    EXPECT_THAT(Post("/record/location/latest", query), HasSubstr(msg_prefix + c.msg)) << c.device;
  }
  // The %20 decodes to a leading space, so the rule is also checked for an id from the query
  // string.
  auto file = Fetch(port_, "GET", "/record/location/export?format=csv&deviceId=%20x", {}, "");
  ASSERT_TRUE(file.has_value());
  EXPECT_THAT(file->body, HasSubstr("deviceId 首尾不能有空白字符"));
  EXPECT_EQ(Count("1=1"), before);
}

}  // namespace
