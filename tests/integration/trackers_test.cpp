// The tracker apps' routes on the real binary against MariaDB: each protocol's documented
// example stored with the right members, units and time; the HTTP statuses the apps read
// (400 with nothing stored, 503 without a data source); GCJ-02 stores; the token as the
// Basic password; and device tokens that can neither read nor post as another device.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <absl/time/civil_time.h>
#include <absl/time/clock.h>

#include <regex>
#include <string>
#include <vector>

#include "export/coords.h"
#include "support/http_client.h"
#include "support/mysql_env.h"
#include "support/service_process.h"
#include "support/service_suite.h"

namespace {

using testsupport::Fetch;
using testsupport::HttpResponse;
using testsupport::ServiceProcess;

const std::vector<std::string> kJson = {"Content-Type: application/json"};
const std::vector<std::string> kForm = {"Content-Type: application/x-www-form-urlencoded"};

// The OwnTracks booklet's _type=location example (JSON page), placeholders given values.
constexpr std::string_view kOwnTracks =
    R"({"_type":"location","acc":75,"alt":13,"batt":90,"cog":270,"lat":52.517037,)"
    R"("lon":13.38886,"t":"u","tid":"YY","tst":1376715317,"vac":10,"vel":54,"conn":"w"})";
// Traccar's OsmAnd page, the simple query example, placeholders given values.
constexpr std::string_view kOsmAnd =
    "id=123456&lat=52.517037&lon=13.38886&timestamp=1376715317&hdop=1.5&altitude=34&speed=10";
// Traccar's OsmAnd page, Traccar Client 9's JSON (its comments removed).
constexpr std::string_view kTraccar =
    R"({"location":{"timestamp":"2000-01-01T00:00:00.000Z","coords":{"latitude":0.0,)"
    R"("longitude":0.0,"accuracy":0,"speed":0,"heading":0,"altitude":0},"is_moving":false,)"
    R"("odometer":0,"event":"motionchange","battery":{"level":1,"is_charging":false},)"
    R"("activity":{"type":"still"},"extras":{}},"device_id":"48241179"})";
// Overland's README example request.
constexpr std::string_view kOverland =
    R"({"locations":[{"type":"Feature","geometry":{"type":"Point","coordinates":[-122.030581,)"
    R"(37.3318]},"properties":{"timestamp":"2015-10-01T08:00:00-0700","altitude":0,"speed":4,)"
    R"("horizontal_accuracy":30,"vertical_accuracy":-1,"motion":["driving","stationary"],)"
    R"("pauses":false,"activity":"other_navigation","desired_accuracy":100,"deferred":1000,)"
    R"("significant_change":"disabled","locations_in_payload":1,"battery_state":"charging",)"
    R"("battery_level":0.89,"device_id":"","wifi":""}}]})";

struct Stored {
  std::string callback_time;
  std::string rest;  // the record's members after callbackTime
};

// The records of a get answer, in order, without their ids.
std::vector<Stored> Records(const std::string& body) {
  static const std::regex kRecord(R"re(\{"id":"\d+","callbackTime":"([^"]+)",([^{}]*)\})re");
  std::vector<Stored> out;
  for (std::sregex_iterator it(body.begin(), body.end(), kRecord), end; it != end; ++it) {
    out.push_back({(*it)[1], (*it)[2]});
  }
  return out;
}

// Whether a Time text in the service's zone lies within a minute of now.
bool AboutNow(const std::string& text) {
  absl::CivilSecond civil;
  if (!absl::ParseCivilTime(text.substr(0, 10) + "T" + text.substr(11), &civil)) return false;
  absl::TimeZone shanghai;
  if (!absl::LoadTimeZone("Asia/Shanghai", &shanghai)) return false;
  return absl::AbsDuration(absl::FromCivil(civil, shanghai) - absl::Now()) < absl::Minutes(1);
}

class TrackerRoutes : public testsupport::ServiceSuite<TrackerRoutes> {
 protected:
  static void SetUpTestSuite() {
    StartService("trackers", [](int port, const std::string& db) {
      return testsupport::ServiceConfig(port, db);
    });
  }
  void SetUp() override {
    ServiceSuite::SetUp();
    if (!IsSkipped()) testsupport::QueryScalar(env_, db_, "DELETE FROM location_record");
  }
  static std::vector<Stored> All() {
    auto r = Fetch(port_, "POST", "/record/location/get", kJson, "{}");
    EXPECT_TRUE(r.has_value());
    return r ? Records(r->body) : std::vector<Stored>{};
  }
  static int Count() {
    return std::stoi(testsupport::QueryScalar(env_, db_, "SELECT COUNT(*) FROM location_record"));
  }
};

TEST_F(TrackerRoutes, DocumentedExamplesAreStoredWithTheirMembersUnitsAndTimes) {
  const std::string osmand_target = "/record/location/osmand?" + std::string(kOsmAnd);
  struct Case {
    const char* name;
    const char* method;
    std::string target;
    std::vector<std::string> headers;
    std::string_view body;
    const char* answer_type;  // nullptr: no body
    const char* answer;
    const char* stored;
  } cases[] = {
      {"OwnTracks", "POST", "/record/location/owntracks", kJson, kOwnTracks, "application/json",
       "[]",
       R"("locationTime":"2013-08-17 12:55:17","latitude":52.517037,"longitude":13.38886,)"
       R"("accuracy":75,"altitude":13,"bearing":270,"speed":15,"deviceId":"YY")"},
      {"OsmAnd query (GET)",
       "GET",
       osmand_target,
       {},
       "",
       nullptr,
       "",
       R"("locationTime":"2013-08-17 12:55:17","latitude":52.517037,"longitude":13.38886,)"
       R"("altitude":34,"speed":5.144444444444445,"deviceId":"123456")"},
      {"OsmAnd form (POST)", "POST", "/record/location/osmand", kForm, kOsmAnd, nullptr, "",
       R"("locationTime":"2013-08-17 12:55:17","latitude":52.517037,"longitude":13.38886,)"
       R"("altitude":34,"speed":5.144444444444445,"deviceId":"123456")"},
      {"Traccar Client JSON", "POST", "/record/location/osmand", kJson, kTraccar, nullptr, "",
       R"("locationTime":"2000-01-01 08:00:00","deviceId":"48241179")"},
      {"Overland", "POST", "/record/location/overland", kJson, kOverland, "application/json",
       R"({"result":"ok"})",
       R"("locationTime":"2015-10-01 23:00:00","latitude":37.3318,"longitude":-122.030581,)"
       R"("accuracy":30,"speed":4)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::QueryScalar(env_, db_, "DELETE FROM location_record");
    auto r = Fetch(port_, c.method, c.target, c.headers, c.body);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->status, 200) << r->body;
    EXPECT_EQ(r->body, c.answer);
    if (c.answer_type) {
      EXPECT_EQ(r->Header("Content-Type").value_or(""), c.answer_type);
    }
    std::vector<Stored> stored = All();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].rest, c.stored);
    EXPECT_TRUE(AboutNow(stored[0].callback_time)) << stored[0].callback_time;
  }
  // The record's own info line, as a post writes it.
  EXPECT_TRUE(svc_->WaitForOutput("\"latitude\": 37.3318")) << svc_->Stdout();
}

TEST_F(TrackerRoutes, ATraccarArrayAndAnOverlandListAreBatches) {
  std::string traccar = R"({"device_id":"p1","location":[)";
  std::string overland = R"({"current":{"x":1},"trip":{"y":1},"locations":[)";
  for (int i = 0; i < 100; ++i) {
    const char* sep = i ? "," : "";
    traccar += fmt::format(
        R"({}{{"timestamp":"2024-05-01T10:{:02}:{:02}Z","coords":{{"latitude":1,"longitude":2}}}})",
        sep, i / 60, i % 60);
    overland +=
        fmt::format(R"({}{{"type":"Feature","geometry":{{"type":"Point","coordinates":[2,1]}},)"
                    R"("properties":{{"timestamp":"2024-05-02T10:{:02}:{:02}Z"}}}})",
                    sep, i / 60, i % 60);
  }
  auto a = Fetch(port_, "POST", "/record/location/osmand", kJson, traccar + "]}");
  auto b = Fetch(port_, "POST", "/record/location/overland", kJson, overland + "]}");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->status, 200);
  EXPECT_EQ(b->status, 200);
  EXPECT_EQ(Count(), 200);
  EXPECT_TRUE(svc_->WaitForOutput("批量上报定位信息 100 条", 2)) << svc_->Stdout();
}

TEST_F(TrackerRoutes, BadInputIsRefusedWith400AndNothingIsStored) {
  std::string many = R"({"device_id":"p","location":[)";
  for (int i = 0; i < 10001; ++i) {
    many += i ? "," : "";
    many += R"({"timestamp":"2024-05-01T10:00:00Z","coords":{"latitude":1,"longitude":2}})";
  }
  many += "]}";
  // A batch whose last element is bad stores none of the others.
  std::string half = R"({"locations":[)";
  for (int i = 0; i < 5; ++i) {
    half += R"({"type":"Feature","geometry":{"type":"Point","coordinates":[2,1]},)"
            R"("properties":{"timestamp":"2024-05-01T10:00:00Z"}},)";
  }
  half += R"({"type":"Feature","geometry":{"type":"Point","coordinates":[2,91]},)"
          R"("properties":{"timestamp":"2024-05-01T10:00:00Z"}}]})";
  struct Case {
    const char* name;
    const char* method;
    std::string target;
    std::vector<std::string> headers;
    std::string body;
    const char* text;  // in the answer
  } cases[] = {
      {"truncated JSON", "POST", "/record/location/owntracks", kJson, R"({"_type":"location",)",
       "JSON"},
      {"encrypted", "POST", "/record/location/owntracks", kJson,
       R"({"_type":"encrypted","data":"xyz"})", "encrypted"},
      {"an array where an object belongs", "POST", "/record/location/overland", kJson,
       std::string("[") + std::string(kOverland) + "]", "JSON 对象"},
      {"lat out of range", "GET", "/record/location/osmand?id=a&lat=95&lon=1", {}, "", "lat"},
      {"duplicated parameter",
       "GET",
       "/record/location/osmand?id=a&lat=1&lon=1&lon=2",
       {},
       "",
       "lon"},
      {"id with a control character",
       "GET",
       "/record/location/osmand?id=a%07b&lat=1&lon=1",
       {},
       "",
       "id"},
      {"NaN text", "POST", "/record/location/osmand", kForm, "id=a&lat=NaN&lon=1", "lat"},
      {"10,001 locations", "POST", "/record/location/osmand", kJson, many, "location"},
      {"one bad feature of six", "POST", "/record/location/overland", kJson, half, "locations[5]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = Fetch(port_, c.method, c.target, c.headers, c.body);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->status, 400);
    EXPECT_NE(r->body.find(c.text), std::string::npos) << r->body;
    EXPECT_EQ(r->Header("Content-Type").value_or(""), "text/plain; charset=utf-8");
  }
  EXPECT_EQ(Count(), 0);
  // Bodies that are accepted but hold no report: nothing stored, 200 [].
  for (std::string_view body :
       {std::string_view(""), std::string_view(R"({"_type":"transition","event":"enter"})")}) {
    auto r = Fetch(port_, "POST", "/record/location/owntracks", kJson, body);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, "[]");
  }
  EXPECT_EQ(Count(), 0);
  EXPECT_TRUE(svc_->WaitForOutput("\tERROR\t"));
}

TEST_F(TrackerRoutes, AResentReportIsStoredOnceAndAnsweredAsStored) {
  const std::string query = "/record/location/osmand?" + std::string(kOsmAnd);
  std::string overland = R"({"locations":[)";
  for (int i = 0; i < 3; ++i) {
    overland +=
        fmt::format(R"({}{{"type":"Feature","geometry":{{"type":"Point","coordinates":[2,1]}},)"
                    R"("properties":{{"timestamp":"2024-05-02T10:0{}:00Z","device_id":"ov"}}}})",
                    i ? "," : "", i);
  }
  overland += "]}";
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    auto a = Fetch(port_, "GET", query);
    auto b = Fetch(port_, "POST", "/record/location/owntracks", kJson, kOwnTracks);
    auto c = Fetch(port_, "POST", "/record/location/overland", kJson, overland);
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(a->status, 200);
    EXPECT_EQ(b->status, 200);
    EXPECT_EQ(c->status, 200);
    EXPECT_EQ(c->body, R"({"result":"ok"})");
    EXPECT_EQ(Count(), 5);
  }
  EXPECT_TRUE(svc_->WaitForOutput("重复上报未再保存", 2)) << svc_->Stdout();
  EXPECT_TRUE(svc_->WaitForOutput("批量上报中 3 条为重复上报")) << svc_->Stdout();
}

TEST(TrackersWithoutStore, NoDataSourceAnswers503) {
  int port = testsupport::FreePort();
  ServiceProcess svc(testsupport::ServiceConfig(port, ""));
  ASSERT_TRUE(svc.WaitForOutput("[服务启动完成]")) << svc.Stdout();
  auto r = Fetch(port, "GET", "/record/location/osmand?" + std::string(kOsmAnd));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 503);
  EXPECT_EQ(r->body, "[database] 没有可用的数据源");
  auto o = Fetch(port, "POST", "/record/location/owntracks", kJson, kOwnTracks);
  ASSERT_TRUE(o);
  EXPECT_EQ(o->status, 503);
}

class TrackerGcj02 : public testsupport::ServiceSuite<TrackerGcj02> {
 protected:
  static void SetUpTestSuite() {
    StartService("trackgcj", [](int port, const std::string& db) {
      return testsupport::ServiceConfig(port, db) + "[Location]\nCoordinates = 'gcj02'\n";
    });
  }
};

TEST_F(TrackerGcj02, WgsReportsAreStoredAsGcj02) {
  auto r = Fetch(port_, "GET", "/record/location/osmand?id=a&lat=31.2304&lon=121.4737");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  auto rows = testsupport::QueryRows(env_, db_, "SELECT latitude, longitude FROM location_record");
  ASSERT_EQ(rows.size(), 1u);
  trackexport::LatLon gcj = trackexport::Wgs84ToGcj02({31.2304, 121.4737});
  EXPECT_NEAR(std::stod(rows[0][0]), gcj.lat, 1e-9);
  EXPECT_NEAR(std::stod(rows[0][1]), gcj.lon, 1e-9);
  EXPECT_GT(std::abs(gcj.lat - 31.2304), 1e-4);  // the transform moved the point
}

// base64("any:shared-tok"), base64("jane:jane-tok"), base64("x:bob-tok").
constexpr const char* kBasicShared = "Authorization: Basic YW55OnNoYXJlZC10b2s=";
constexpr const char* kBasicJane = "Authorization: Basic amFuZTpqYW5lLXRvaw==";
constexpr const char* kBearerJane = "Authorization: Bearer jane-tok";

class TrackerAccess : public testsupport::ServiceSuite<TrackerAccess> {
 protected:
  static void SetUpTestSuite() {
    StartService("trackauth", [](int port, const std::string& db) {
      return testsupport::ServiceConfig(port, db, false, "EnableSwag = true") +
             "[Auth]\nTokens = ['shared-tok']\n"
             "Devices = [{ Id = 'jane/phone', Token = 'jane-tok' },"
             " { Id = 'bob', Token = 'bob-tok' }]\n";
    });
  }
  static int Count() {
    return std::stoi(testsupport::QueryScalar(env_, db_, "SELECT COUNT(*) FROM location_record"));
  }
};

TEST_F(TrackerAccess, TokensAsTheBasicPasswordAndDeviceTokensOnlyPostTheirOwn) {
  const std::string own = "/record/location/osmand?id=jane/phone&lat=1&lon=2&timestamp=1700000000";
  const std::string other = "/record/location/osmand?id=bob&lat=1&lon=2&timestamp=1700000000";
  const std::string post = R"({"locationTime":"2024-01-01 00:00:00","latitude":1})";
  struct Row {
    const char* name;
    const char* method;
    std::string target;
    std::vector<std::string> headers;
    std::string body;
    int status;
  } rows[] = {
      {"no token", "GET", own, {}, "", 401},
      {"shared token as the Basic password",
       "POST",
       "/record/location/owntracks",
       {kJson[0], kBasicShared, "X-Limit-D: phone"},
       std::string(kOwnTracks),
       200},
      {"shared token in the URL", "GET", other + "&access_token=shared-tok", {}, "", 200},
      {"Basic elsewhere is no token", "GET", "/bot/type/list", {kBasicShared}, "", 401},
      {"device token, own device", "GET", own + "&access_token=jane-tok", {}, "", 200},
      {"device token as the Basic password",
       "POST",
       "/record/location/owntracks",
       {kJson[0], kBasicJane, "X-Limit-D: phone"},
       std::string(kOwnTracks),
       200},
      {"device token, another device", "GET", other + "&access_token=jane-tok", {}, "", 403},
      {"device token, OwnTracks as another",
       "POST",
       "/record/location/owntracks",
       {kJson[0], kBasicJane, "X-Limit-U: bob", "X-Limit-D: x"},
       std::string(kOwnTracks),
       403},
      {"device token, a batch naming another",
       "POST",
       "/record/location/overland",
       {kJson[0], kBearerJane},
       R"({"locations":[{"type":"Feature","geometry":{"type":"Point","coordinates":[2,1]},)"
       R"("properties":{"timestamp":"2024-05-01T10:00:00Z","device_id":"bob"}}]})",
       403},
      {"device token reads no reports",
       "POST",
       "/record/location/get",
       {kJson[0], kBearerJane},
       "{}",
       403},
      {"device token reads no newest reports",
       "POST",
       "/record/location/latest",
       {kJson[0], kBearerJane},
       "{}",
       403},
      {"device token reads no bot types", "GET", "/bot/type/list", {kBearerJane}, "", 403},
      {"device token adds no bot type",
       "POST",
       "/bot/type/add",
       {kJson[0], kBearerJane},
       R"({"name":"x","active":true})",
       403},
      {"device token exports nothing",
       "GET",
       "/record/location/export?format=csv",
       {kBearerJane},
       "",
       403},
      {"device token reads no document",
       "GET",
       "/swagger/doc.json?access_token=jane-tok",
       {},
       "",
       403},
      {"device token posts JSON",
       "POST",
       "/record/location/post",
       {kJson[0], kBearerJane},
       post,
       200},
      {"device token posts JSON as another",
       "POST",
       "/record/location/post",
       {kJson[0], kBearerJane},
       R"({"latitude":1,"deviceId":"bob"})",
       403},
      {"device token, a batch naming none",
       "POST",
       "/record/location/overland",
       {kJson[0], kBearerJane},
       R"({"locations":[{"type":"Feature","geometry":{"type":"Point","coordinates":[2,1]},)"
       R"("properties":{"timestamp":"2024-05-01T10:00:00Z"}}]})",
       200},
  };
  auto is_tracker = [](const std::string& target) {
    return target.starts_with("/record/location/osmand") ||
           target.starts_with("/record/location/owntracks") ||
           target.starts_with("/record/location/overland");
  };
  int stored = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    int before = Count();
    auto answer = Fetch(port_, r.method, r.target, r.headers, r.body);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->status, r.status) << answer->body;
    if (r.status == 401) {
      EXPECT_EQ(answer->body, R"({"code":401,"data":null,"msg":"未授权"})");
    }
    if (r.status == 403 && !is_tracker(r.target)) {
      EXPECT_TRUE(answer->body.starts_with(R"({"code":403,"data":null,"msg":")")) << answer->body;
    }
    // Every request let through here stores one report; every refused one stores none.
    stored += r.status == 200;
    EXPECT_EQ(Count(), before + (r.status == 200 ? 1 : 0));
  }
  EXPECT_EQ(Count(), stored);
  // What a device's token stored is that device's, whether the report named it or not.
  EXPECT_EQ(testsupport::QueryScalar(
                env_, db_, "SELECT COUNT(*) FROM location_record WHERE device_id = 'jane/phone'"),
            "4");
  // The tracker routes name both schemes in their challenge.
  auto challenge = Fetch(port_, "GET", own);
  ASSERT_TRUE(challenge);
  EXPECT_EQ(challenge->Header("WWW-Authenticate").value_or(""),
            "Bearer, Basic realm=\"orvane-middle-service\"");
  // No token reaches a log line.
  EXPECT_TRUE(svc_->WaitForOutput("[auth]"));
  for (const char* token : {"shared-tok", "jane-tok", "bob-tok", "YW55OnNoYXJlZC10b2s="}) {
    EXPECT_EQ(svc_->Stdout().find(token), std::string::npos) << token;
    EXPECT_EQ(svc_->Stderr().find(token), std::string::npos) << token;
  }
}

}  // namespace
