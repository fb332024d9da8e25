// The five endpoints end to end: the real binary over real sockets against MariaDB.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/http_client.h"
#include "support/mysql_env.h"
#include "support/service_process.h"
#include "support/service_suite.h"

namespace {

using testsupport::Fetch;
using testsupport::HttpResponse;
using testsupport::ServiceProcess;

// Default headers of Call. The content type matters: the text/plain case below is refused although
// its body is valid JSON.
const std::vector<std::string> kJson = {"Content-Type: application/json"};

// One service on its own database for the whole suite; tests use disjoint data.
class Endpoints : public testsupport::ServiceSuite<Endpoints> {
 protected:
  static void SetUpTestSuite() {
    StartService("endpoints", [](int port, const std::string& db) {
      return testsupport::ServiceConfig(port, db);
    });
  }

  // A request without an answer records a failure and yields an empty response, so callers can
  // read the fields without a check of their own and the test goes on.
  static HttpResponse Call(std::string_view method, std::string_view target,
                           std::string_view body = {},
                           const std::vector<std::string>& headers = kJson) {
    auto r = Fetch(port_, method, target, headers, body);
    EXPECT_TRUE(r.has_value()) << method << " " << target;
    return r.value_or(HttpResponse{});
  }
  // Expects HTTP 200 for refused input as well, since these endpoints report such errors in the
  // envelope's code; callers tell success from failure by the body.
  static std::string Post(std::string_view target, std::string_view body) {
    HttpResponse r = Call("POST", target, body);
    EXPECT_EQ(r.status, 200) << body;
    return r.body;
  }
  static std::string ErrorBody(std::string_view msg) {
    return fmt::format(R"({{"code":500,"data":null,"msg":"{}"}})", msg);
  }
};

// Starts and ends with an empty catalogue, so it relies on no other test of this suite adding
// types to the shared database.
TEST_F(Endpoints, BotTypeCatalogue) {
  HttpResponse list = Call("GET", "/bot/type/list");
  EXPECT_EQ(list.status, 200);
  EXPECT_EQ(list.Header("Content-Type"), "application/json");
  EXPECT_EQ(list.body, R"({"code":200,"data":[],"msg":"OK"})");

  EXPECT_EQ(Post("/bot/type/add", R"({"name":"qq","active":true})"),
            R"({"code":200,"data":true,"msg":"OK"})");
  list = Call("GET", "/bot/type/list");
  // The expected prefix is 27 characters long. Asserting it first makes the fixed offset in the
  // next line valid.
  ASSERT_EQ(list.body.rfind(R"({"code":200,"data":[{"id":")", 0), 0u) << list.body;
  // The id runs from offset 27 up to the next quote, so its length is that quote's position less
  // 27.
  std::string id = list.body.substr(27, list.body.find('"', 27) - 27);
  EXPECT_FALSE(id.empty());
  EXPECT_EQ(id.find_first_not_of("0123456789"), std::string::npos) << id;
  EXPECT_EQ(
      list.body,
      fmt::format(R"({{"code":200,"data":[{{"id":"{}","name":"qq","active":true}}],"msg":"OK"}})",
                  id));

  HttpResponse head = Call("HEAD", "/bot/type/list");
  EXPECT_EQ(head.status, 200);
  EXPECT_TRUE(head.body.empty());

  struct Case {
    std::string body;
    std::string msg;
  };
  // The first row needs the type "qq" added above. An active of false counts as missing, and when
  // both fields fail, the name is reported. An empty name fails the required check, while one made
  // of blanks or a tab passes it and gets the other message.
  const std::vector<Case> refused = {
      {R"({"name":"qq","active":true})", "类型 qq 已存在"},
      {R"({"name":"   ","active":true})", "类型名称 不能为空"},
      {R"({"name":"\t","active":true})", "类型名称 不能为空"},
      {R"({"name":"x","active":false})", "active为必填字段"},
      {R"({"name":"x"})", "active为必填字段"},
      {R"({"name":"","active":false})", "name为必填字段"},
      {"{}", "name为必填字段"},
      {"", "unexpected end of JSON input"},
      {"nope", "invalid character 'o' in literal null (expecting 'u')"},
      {R"({"name":1,"active":true})",
       "json: cannot unmarshal number into Go struct field AddBotTypeDto.name of type string"},
  };
  for (const Case& c : refused) {
    EXPECT_EQ(Post("/bot/type/add", c.body), ErrorBody(c.msg)) << c.body;
  }
  // The body is valid and its name is new, so the content type alone can cause the refusal.
  HttpResponse plain =
      Call("POST", "/bot/type/add", R"({"name":"y","active":true})", {"Content-Type: text/plain"});
  EXPECT_EQ(plain.status, 200);
  EXPECT_EQ(plain.body, ErrorBody("Unprocessable Entity"));

  // A missing id and a single space (%20) get the same message; "nope" passes that check and fails
  // at the lookup.
  EXPECT_EQ(Call("DELETE", "/bot/type/del").body, ErrorBody("id 不能为空"));
  EXPECT_EQ(Call("DELETE", "/bot/type/del?id=%20").body, ErrorBody("id 不能为空"));
  EXPECT_EQ(Call("DELETE", "/bot/type/del?id=nope").body, ErrorBody("类型id nope 不存在"));
  EXPECT_EQ(Call("DELETE", "/bot/type/del?id=" + id).body,
            R"({"code":200,"data":true,"msg":"OK"})");
  // An empty list also proves that none of the refused adds, such as "x" or "y", left a row
  // behind.
  EXPECT_EQ(Call("GET", "/bot/type/list").body, R"({"code":200,"data":[],"msg":"OK"})");
}

TEST_F(Endpoints, LocationPostEchoesTheStoredRecordWithANewId) {
  std::string first = Post("/record/location/post",
                           R"({"id":"mine","locationTime":"2031-01-05 09:03:07","latitude":31.5,)"
                           R"("longitude":121.25,"city":"","speed":0,"address":"<b>&"})");
  ASSERT_EQ(first.rfind(R"({"code":200,"data":{"id":")", 0), 0u) << first;
  // The offset is 26, one less than in the type list, because data is an object here and has no
  // opening bracket.
  std::string id = first.substr(26, first.find('"', 26) - 26);
  EXPECT_NE(id, "mine");
  EXPECT_EQ(first, fmt::format(
                       R"({{"code":200,"data":{{"id":"{}","callbackTime":"0001-01-01 00:00:00",)"
                       R"("locationTime":"2031-01-05 09:03:07","latitude":31.5,"longitude":121.25,)"
                       R"("address":"\u003cb\u003e\u0026"}},"msg":"OK"}})",
                       id));
  // The console shows the record indented, at info level.
  EXPECT_TRUE(svc_->WaitForOutput(fmt::format("\tINFO\t")));
  // The text includes the new id, so it can match this record's output and not that of another
  // test.
  EXPECT_TRUE(
      svc_->WaitForOutput(fmt::format("{{\n  \"id\": \"{}\",\n  \"callbackTime\": "
                                      "\"0001-01-01 00:00:00\",\n",
                                      id)))
      << svc_->Stdout();

  std::string second = Post("/record/location/post", R"({"locationTime":"2031-01-05 09:03:08"})");
  std::string id2 = second.substr(26, second.find('"', 26) - 26);
  // Compared as numbers, since as text "9" would sort after "10". A later post must get the
  // greater id.
  EXPECT_LT(std::stoull(id), std::stoull(id2));

  // A time that does not read is refused, logged, and stores nothing.
  std::string bad = Post("/record/location/post", R"({"locationTime":"2031-13-01 00:00:00"})");
  // Written as it stands inside the JSON answer. Decoded once, it reads: parsing time
  // "\"2031-13-01 00:00:00\"": month out of range.
  const std::string month = R"(parsing time \"\\\"2031-13-01 00:00:00\\\"\": month out of range)";
  EXPECT_EQ(bad, ErrorBody(month));
  EXPECT_TRUE(svc_->WaitForOutput("\tERROR\t"));
  // The database is shared, so the count is limited to 2031, the year this test uses. Two rows are
  // the two good posts; the refused one would make it three.
  EXPECT_EQ(testsupport::QueryScalar(env_, db_,
                                     "SELECT COUNT(*) FROM location_record WHERE location_time "
                                     "LIKE '2031-%'"),
            "2");
}

TEST_F(Endpoints, LocationQueryWindows) {
  for (const char* t : {"2032-03-01 08:00:00", "2032-03-01 09:00:00", "2032-03-01 10:00:00"}) {
    Post("/record/location/post", fmt::format(R"({{"locationTime":"{}","locationType":2}})", t));
  }
  // Counts the 2032 records, as open windows can also return what other tests stored.
  auto count = [](const std::string& body) {
    size_t n = 0;
    for (size_t at = body.find("\"locationTime\":\"2032-"); at != std::string::npos;
         at = body.find("\"locationTime\":\"2032-", at + 1)) {
      ++n;
    }
    return n;
  };
  struct Case {
    std::string body;
    size_t matches;
  };
  // Both bounds are inclusive: start and end at 09:00 find the one record at 09:00. A null bound
  // acts like a missing one, so an end of 08:30 alone finds the 08:00 record. A start after the
  // end gives no records rather than an error.
  const std::vector<Case> windows = {
      {R"({"startTime":"2032-03-01 09:00:00"})", 2},
      {R"({"endTime":"2032-03-01 09:00:00","startTime":"2032-01-01 00:00:00"})", 2},
      {R"({"startTime":"2032-03-01 09:00:00","endTime":"2032-03-01 09:00:00"})", 1},
      {R"({"startTime":"2032-03-01 10:00:00","endTime":"2032-03-01 08:00:00"})", 0},
      {R"({"startTime":null,"endTime":"2032-03-01 08:30:00"})", 1},
      {"{}", 3},
      {"null", 3},
  };
  for (const Case& c : windows) {
    std::string body = Post("/record/location/get", c.body);
    // Checked before counting, because an error envelope would count as zero and pass the row that
    // expects no matches.
    ASSERT_EQ(body.rfind(R"({"code":200,"data":[)", 0), 0u) << body;
    EXPECT_EQ(count(body), c.matches) << c.body << " -> " << body;
  }
  // No test of this suite posts a time this late, so the window is empty; data must then be [] and
  // not null.
  EXPECT_EQ(Post("/record/location/get", R"({"startTime":"2040-01-01 00:00:00"})"),
            R"({"code":200,"data":[],"msg":"OK"})");
  EXPECT_EQ(Post("/record/location/get", ""), ErrorBody("unexpected end of JSON input"));
  EXPECT_EQ(Post("/record/location/get", "<x/>"),
            ErrorBody("invalid character '\\u003c' looking for beginning of value"));
}

TEST(EndpointsWithoutStore, NoDataSourceIsAnErrorEnvelope) {
  int port = testsupport::FreePort();
  // The empty database name starts the service without a data source; it must still come up and
  // answer.
  ServiceProcess svc(testsupport::ServiceConfig(port, ""));
  ASSERT_TRUE(svc.WaitForOutput("[服务启动完成]")) << svc.Stdout();
  const std::string none = R"({"code":500,"data":null,"msg":"[database] 没有可用的数据源"})";
  auto list = Fetch(port, "GET", "/bot/type/list");
  ASSERT_TRUE(list);
  EXPECT_EQ(list->status, 200);
  EXPECT_EQ(list->body, none);
  auto post = Fetch(port, "POST", "/record/location/post", kJson, R"({"latitude":1.5})");
  ASSERT_TRUE(post);
  EXPECT_EQ(post->body, none);
  // Input checks still come first.
  auto bad = Fetch(port, "POST", "/bot/type/add", kJson, "{}");
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->body, R"({"code":500,"data":null,"msg":"name为必填字段"})");
  EXPECT_TRUE(svc.WaitForOutput("\tERROR\t"));
  EXPECT_TRUE(svc.WaitForOutput("[database] 没有可用的数据源"));
  // The post logged its record before the store was looked up.
  EXPECT_TRUE(svc.WaitForOutput("\"latitude\": 1.5")) << svc.Stdout();
}

// Runs outside the shared suite because it needs its own prefork service, and so makes and drops
// its own database.
TEST(EndpointsPrefork, WorkersStoreWithUniqueIdentifiers) {
  auto env = testsupport::GetMysqlEnv();
  if (!env.Available()) GTEST_SKIP() << "no MariaDB given (run through scripts/test)";
  std::string db = testsupport::UniqueDatabaseName("prefork");
  int port = testsupport::FreePort();
  {
    ServiceProcess svc(testsupport::ServiceConfig(port, db, /*prefork=*/true), /*cpus=*/4);
    // Wait until a worker answers.
    std::optional<HttpResponse> r;
    // Tries up to 200 times with pauses of 50 ms, about 10 seconds plus the time of the requests,
    // and stops at the first answer.
    for (int i = 0; i < 200 && !(r = Fetch(port, "GET", "/bot/type/list")); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(r) << svc.Stdout();
    ASSERT_EQ(r->body, R"({"code":200,"data":[],"msg":"OK"})") << svc.Stdout();

    constexpr int kClients = 8, kPosts = 40;
    // Sized before the threads start, and each thread appends to its own element, so no lock is
    // needed.
    std::vector<std::vector<std::string>> ids(kClients);
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
      // The index c is copied because the loop changes it; the other names are captured by
      // reference and outlive the threads, which are joined below.
      clients.emplace_back([&, c] {
        for (int i = 0; i < kPosts; ++i) {
          // A fresh connection each time, so the kernel spreads them over the workers.
          auto answer = Fetch(port, "POST", "/record/location/post", kJson,
                              R"({"locationTime":"2033-01-01 00:00:00"})");
          // A lost answer is not reported here; it shows as a total below 320.
          if (!answer) continue;
          size_t at = answer->body.find(R"("id":")");
          if (at != std::string::npos) {
            // Skips the 6 characters of "id":" and takes the text up to the closing quote.
            ids[c].push_back(answer->body.substr(at + 6, answer->body.find('"', at + 6) - at - 6));
          }
        }
      });
    }
    // The lists may be read once all clients have finished.
    for (auto& t : clients) t.join();
    std::set<std::string> unique;
    size_t total = 0;
    for (const auto& v : ids) {
      total += v.size();
      unique.insert(v.begin(), v.end());
    }
    // 8 clients with 40 posts each make 320. This check finds lost posts, and the next one finds
    // identifiers handed out twice.
    EXPECT_EQ(total, size_t{kClients * kPosts});
    EXPECT_EQ(unique.size(), total) << "identifiers collided across workers";
    // Asks the database as well, since an answer with an id does not by itself prove that the row
    // was stored.
    EXPECT_EQ(testsupport::QueryScalar(env, db, "SELECT COUNT(DISTINCT id) FROM location_record"),
              std::to_string(kClients * kPosts));
  }
  // Placed after the block, so the service object is gone before its database is dropped.
  testsupport::DropDatabase(env, db);
}

}  // namespace
