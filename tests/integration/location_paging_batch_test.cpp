// The paging members of the location query and the batch post, end to end: the real binary
// over real sockets against MariaDB.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <memory>
#include <string>
#include <vector>

#include "support/http_client.h"
#include "support/json_values.h"
#include "support/mysql_env.h"
#include "support/service_process.h"
#include "support/service_suite.h"

namespace {

using testsupport::Fetch;
using testsupport::HttpResponse;
using testsupport::ServiceProcess;
using testsupport::TextValues;

const std::vector<std::string> kJson = {"Content-Type: application/json"};

// All tests write to one database, so each takes years of its own: 2041 and 2042, 2043, or 2044.
// Counts such as LIKE '2043-%' depend on no other test using that year.
class PagingAndBatch : public testsupport::ServiceSuite<PagingAndBatch> {
 protected:
  static void SetUpTestSuite() {
    StartService("paging", [](int port, const std::string& db) {
      return testsupport::ServiceConfig(port, db);
    });
  }
  // Headers default to JSON and are replaced for form posts. A refusal is expected with HTTP
  // status 200 too, its code 500 being part of the body.
  static std::string Post(std::string_view target, std::string_view body,
                          const std::vector<std::string>& headers = kJson) {
    auto r = Fetch(port_, "POST", target, headers, body);
    EXPECT_TRUE(r.has_value()) << target;
    if (!r) return "";
    EXPECT_EQ(r->status, 200) << body;
    return r->body;
  }
  // The message is inserted as it stands, so a text with quotes or backslashes must be given
  // already escaped for JSON.
  static std::string ErrorBody(std::string_view msg) {
    return fmt::format(R"({{"code":500,"data":null,"msg":"{}"}})", msg);
  }
  static std::string Count(const std::string& where) {
    return testsupport::QueryScalar(env_, db_,
                                    "SELECT COUNT(*) FROM location_record WHERE " + where);
  }
  // A batch body of n records in one year, a minute apart from minute `from`.
  static std::string Batch(int year, int n, int from = 0) {
    std::string body = "[";
    for (int i = 0; i < n; ++i) {
      if (i > 0) body += ',';
      // Minute 75 becomes 01:15. Hours wrap at 24, so times repeat from minute 1440 on; the
      // largest batch here ends at minute 1000, 16:40. Latitude is the index plus one, which makes
      // each record distinct.
      body += fmt::format(R"({{"locationTime":"{}-01-01 {:02}:{:02}:00","latitude":{}}})", year,
                          (from + i) / 60 % 24, (from + i) % 60, i + 1);
    }
    return body + "]";
  }
};

TEST_F(PagingAndBatch, ABatchIsStoredWithIncreasingIdsInInputOrderAndOneLogLine) {
  std::string body =
      Post("/record/location/batch", R"([{"locationTime":"2041-01-01 00:00:02","city":"<b>"},)"
                                     R"({"id":"mine","latitude":1.5},null])");
  std::vector<std::string> ids = TextValues(body, "id");
  ASSERT_EQ(ids.size(), 3u) << body;
  // An id sent by the client is replaced by a generated one.
  EXPECT_NE(ids[1], "mine");
  // Ids are compared as numbers, since as text "9" would sort after "10".
  EXPECT_LT(std::stoull(ids[0]), std::stoull(ids[1]));
  EXPECT_LT(std::stoull(ids[1]), std::stoull(ids[2]));
  EXPECT_EQ(
      body,
      fmt::format(
          R"({{"code":200,"data":[)"
          R"({{"id":"{}","callbackTime":"0001-01-01 00:00:00","locationTime":"2041-01-01 00:00:02","city":"\u003cb\u003e"}},)"
          R"({{"id":"{}","callbackTime":"0001-01-01 00:00:00","locationTime":"0001-01-01 00:00:00","latitude":1.5}},)"
          R"({{"id":"{}","callbackTime":"0001-01-01 00:00:00","locationTime":"0001-01-01 00:00:00"}})"
          R"(],"msg":"OK"}})",
          ids[0], ids[1], ids[2]));
  // CONCAT gives NULL as soon as one part is NULL, so IFNULL keeps a missing time visible as a
  // dash.
  EXPECT_EQ(testsupport::QueryScalar(env_, db_,
                                     fmt::format("SELECT CONCAT(IFNULL(location_time, '-'), '/', "
                                                 "city) FROM location_record WHERE id = '{}'",
                                                 ids[0])),
            "2041-01-01 00:00:02/<b>");
  ASSERT_TRUE(svc_->WaitForOutput("批量上报定位信息 3 条")) << svc_->Stdout();
  // No indented record per element.
  EXPECT_EQ(svc_->Stdout().find("\"id\": \"" + ids[0] + "\""), std::string::npos);

  // The largest batch.
  std::vector<std::string> big =
      TextValues(Post("/record/location/batch", Batch(2042, 1000)), "id");
  // 1000 records are still accepted; the next test sends 1001 and is refused.
  ASSERT_EQ(big.size(), 1000u);
  for (size_t i = 1; i < big.size(); ++i) EXPECT_LT(std::stoull(big[i - 1]), std::stoull(big[i]));
  EXPECT_EQ(Count("location_time LIKE '2042-%'"), "1000");
}

TEST_F(PagingAndBatch, ABatchIsRefusedWholeAndStoresNothing) {
  std::string too_long(300, 'x');
  struct Case {
    std::string body;
    std::string msg;  // empty: only the prefix is checked
  };
  // Several cases put a valid record before the faulty one. The counts of 2043 further down
  // therefore also show that the valid part of a refused batch was not kept.
  const std::vector<Case> cases = {
      {"[]", "定位信息数组不能为空"},
      {"{}", "请求体必须是定位信息的 JSON 数组"},
      {R"({"locationTime":"2043-01-01 00:00:00"})", "请求体必须是定位信息的 JSON 数组"},
      {"null", "请求体必须是定位信息的 JSON 数组"},
      {"", "unexpected end of JSON input"},
      {"[{},", "unexpected end of JSON input"},
      {Batch(2043, 1001), "定位信息数组最多 1000 条, 收到 1001 条"},
      {R"([{"locationTime":"2043-01-01 00:00:00"},{},{"locationTime":"2043-13-01 00:00:00"}])",
       R"(第 2 条定位信息 (从 0 起): parsing time \"\\\"2043-13-01 00:00:00\\\"\": month out of range)"},
      {R"([{"locationTime":"2043-01-01 00:00:00"},{"latitude":"north"}])",
       "第 1 条定位信息 (从 0 起): json: cannot unmarshal string into Go struct field "
       "LocationRecord.latitude of type float64"},
      {R"([{"locationTime":"2043-01-01 00:00:00"},5])",
       "第 1 条定位信息 (从 0 起): json: cannot unmarshal number into Go value of type "
       "LocationRecord"},
  };
  for (const Case& c : cases) {
    // The start of the body is enough to tell the cases apart; the batch of 1001 would flood the
    // output.
    EXPECT_EQ(Post("/record/location/batch", c.body), ErrorBody(c.msg)) << c.body.substr(0, 80);
  }
  // The server refuses element 150 of 250 (a text too long for its column): the 150 rows of
  // the statements before it are rolled back too.
  std::string body = Batch(2043, 250);
  size_t at = 0;
  // Each round finds the next border between two records and steps over its three characters, so
  // the position ends up just behind an opening brace. After one round that is element 1, after
  // 150 rounds element 150, counted from 0.
  for (int i = 0; i < 150; ++i) at = body.find("},{", at) + 3;
  // The inserted member brings its own trailing comma, so the record stays valid JSON and only the
  // database can object to it.
  body.insert(at, fmt::format(R"("city":"{}",)", too_long));
  std::string refused = Post("/record/location/batch", body);
  EXPECT_NE(refused.find("Data too long for column 'city'"), std::string::npos) << refused;
  // A search backwards from position 0 can match only at the start, so this tests the prefix.
  EXPECT_EQ(refused.rfind(R"({"code":500,"data":null,"msg":"Error 1406)", 0), 0u) << refused;
  EXPECT_EQ(Count("location_time LIKE '2043-%'"), "0");
  // The same inside a batch that is one statement (100 rows).
  body = Batch(2043, 100);
  // The inner search finds the border before element 1, the outer one the border before element 2.
  at = body.find("},{", body.find("},{") + 3) + 3;  // element 2
  body.insert(at, fmt::format(R"("city":"{}",)", too_long));
  refused = Post("/record/location/batch", body);
  EXPECT_NE(refused.find("Data too long for column 'city'"), std::string::npos) << refused;
  EXPECT_EQ(Count("location_time LIKE '2043-%'"), "0");

  // The body itself is valid, so the refusal comes from the content type alone.
  auto plain =
      Fetch(port_, "POST", "/record/location/batch", {"Content-Type: text/plain"}, Batch(2043, 1));
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->body, ErrorBody("Unprocessable Entity"));
  EXPECT_EQ(Count("location_time LIKE '2043-%'"), "0");
  EXPECT_TRUE(svc_->WaitForOutput("\tERROR\t"));
}

TEST_F(PagingAndBatch, TheQueryPagesThroughAWindowAndAnswersTheNewest) {
  ASSERT_EQ(TextValues(Post("/record/location/batch", Batch(2044, 25)), "id").size(), 25u);
  // The members are kept without braces so that each query can append its own to the same window.
  const std::string window = R"("startTime":"2044-01-01 00:00:00","endTime":"2044-12-31 00:00:00")";
  std::string all = Post("/record/location/get", "{" + window + "}");
  ASSERT_EQ(TextValues(all, "id").size(), 25u);

  // Pages of 10 ascending: every record once, in time order.
  std::vector<std::string> times;
  std::string after;
  // The 25 records need three pages of 10, 10 and 5. The bound of five stops the loop if paging
  // never comes to an end.
  for (int page = 0; page < 5; ++page) {
    std::string q = "{" + window + R"(,"limit":10)" +
                    (after.empty() ? "" : R"(,"afterId":")" + after + "\"") + "}";
    std::string body = Post("/record/location/get", q);
    std::vector<std::string> ids = TextValues(body, "id");
    std::vector<std::string> t = TextValues(body, "locationTime");
    times.insert(times.end(), t.begin(), t.end());
    // A short page is the last one. Leaving here also keeps back() away from an empty list, which
    // a total divisible by 10 would produce on its final page.
    if (ids.size() < 10) break;
    after = ids.back();
  }
  // The loop below indexes 25 entries, so a wrong size has to end the test here.
  ASSERT_EQ(times.size(), 25u);
  for (int i = 0; i < 25; ++i) {
    EXPECT_EQ(times[i], fmt::format("2044-01-01 00:{:02}:00", i));
  }

  // The newest report of the window, and the two before it going back.
  std::string newest = Post("/record/location/get", "{" + window + R"(,"limit":1,"order":"desc"})");
  EXPECT_EQ(TextValues(newest, "locationTime"), std::vector<std::string>{"2044-01-01 00:24:00"});
  // With descending order afterId continues towards older records: after minute 24 come 23 and 22.
  std::string back =
      Post("/record/location/get", "{" + window + R"(,"order":"desc","limit":2,"afterId":")" +
                                       TextValues(newest, "id")[0] + "\"}");
  EXPECT_EQ(TextValues(back, "locationTime"),
            (std::vector<std::string>{"2044-01-01 00:23:00", "2044-01-01 00:22:00"}));
  // Null members are absent: the answer of the plain window.
  EXPECT_EQ(
      Post("/record/location/get", "{" + window + R"(,"limit":null,"order":null,"afterId":null})"),
      all);
  // Form fields take the same members.
  std::string form =
      Post("/record/location/get", "startTime=2044-01-01+00:00:00&limit=3&order=desc",
           {"Content-Type: application/x-www-form-urlencoded"});
  // The plus sign stands for a space in form data. At least 25 records lie after the start, so
  // exactly three show that the limit was read.
  EXPECT_EQ(TextValues(form, "locationTime").size(), 3u) << form;
}

TEST_F(PagingAndBatch, PagingMembersThatDoNotReadAreRefusedAsEnvelopes) {
  struct Case {
    std::string body;
    std::string msg;
  };
  // The limit must be written as a plain integer: 1e2 is refused although it equals 100, and so is
  // the quoted "10". Twenty nines exceed a 64-bit integer and are reported as no integer, not as
  // out of range. Order is matched with its case, and afterId must name a stored record.
  const std::vector<Case> cases = {
      {R"({"limit":0})", "limit 必须在 1 到 10000 之间"},
      {R"({"limit":10001})", "limit 必须在 1 到 10000 之间"},
      {R"({"limit":-1})", "limit 必须在 1 到 10000 之间"},
      {R"({"limit":1.5})", "limit 必须是整数"},
      {R"({"limit":1e2})", "limit 必须是整数"},
      {R"({"limit":"10"})", "limit 必须是整数"},
      {R"({"limit":99999999999999999999})", "limit 必须是整数"},
      {R"({"limit":[1]})", "limit 必须是整数"},
      {R"({"order":"up"})", "order 只能是 asc 或 desc"},
      {R"({"order":"DESC","limit":5})", "order 只能是 asc 或 desc"},
      {R"({"order":1})",
       "json: cannot unmarshal number into Go struct field GetDto.order of type string"},
      {R"({"afterId":"no-such-record"})", "afterId no-such-record 对应的记录不存在"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Post("/record/location/get", c.body), ErrorBody(c.msg)) << c.body;
  }
  // Errors in a form carry the decoder's prefix in front of the same message.
  EXPECT_EQ(Post("/record/location/get", "limit=ten",
                 {"Content-Type: application/x-www-form-urlencoded"}),
            ErrorBody("failed to decode: limit 必须是整数"));
  EXPECT_TRUE(svc_->WaitForOutput("order 只能是 asc 或 desc")) << svc_->Stdout();
}

}  // namespace
