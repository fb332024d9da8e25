// GET /record/location/export and the /map/ route, end to end: the real binary over real
// sockets against MariaDB. Bad parameters answer the envelope; the formats carry their types
// and file names; records come in (locationTime, id) order; a large window is streamed in
// chunks (also to HEAD and HTTP/1.0 clients), a database failure in the middle of it
// cuts the chunked answer short, and an export stalled by its client leaves its io thread
// serving other requests. The map page is off unless enabled, redirects with the
// API UI's prefix rules and serves its files from memory.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/http_client.h"
#include "support/mysql_env.h"
#include "support/service_process.h"
#include "support/service_suite.h"

namespace {

using testsupport::Fetch;
using testsupport::HttpClient;
using testsupport::HttpResponse;
using testsupport::ServiceProcess;

const std::vector<std::string> kJson = {"Content-Type: application/json"};
constexpr int kBulkRows = 100000;  // some 30 MB of GPX: far more than socket buffers hold

// Rows of the bulk window, generated on the server: from 2023-02-01 on, one a second.
std::string BulkInsert(int rows) {
  return fmt::format(
      "INSERT INTO location_record SELECT CONCAT('9', LPAD(seq, 17, '0')), NULL, "
      "'2023-02-01 00:00:00' + INTERVAL seq SECOND, 1, 31 + seq / 1e7, 121 + seq / 1e7, 5, 10, "
      "0, 1.5, '中国', '上海市', '上海市', '浦东新区', '世纪大道', '100号', '021', '310115', "
      "CONCAT('上海市浦东新区世纪大道', seq, '号'), '', NULL FROM seq_1_to_{}",
      rows);
}

class Export : public testsupport::ServiceSuite<Export> {
 protected:
  static void SetUpTestSuite() {
    StartService("export", [](int port, const std::string& db) {
      return testsupport::ServiceConfig(port, db) + "[Map]\nEnable = true\nTileUrl = 'x\"><b>'\n";
    });
  }
  // The bulk window, for the tests that need it (seeded once per process).
  static void SeedBulk() {
    if (bulk_seeded_) return;
    testsupport::QueryScalar(env_, db_, BulkInsert(kBulkRows));
    ASSERT_EQ(testsupport::QueryScalar(env_, db_,
                                       "SELECT COUNT(*) FROM location_record WHERE id LIKE '9%'"),
              std::to_string(kBulkRows));
    bulk_seeded_ = true;
  }

  static HttpResponse Get(std::string_view target, const std::vector<std::string>& headers = {}) {
    auto r = Fetch(port_, "GET", target, headers);
    EXPECT_TRUE(r.has_value()) << target;
    return r.value_or(HttpResponse{});
  }
  static std::string Post(std::string_view body) {
    auto r = Fetch(port_, "POST", "/record/location/post", kJson, body);
    EXPECT_TRUE(r && r->status == 200) << body;
    return r ? r->body : "";
  }
  // The id in a post's answer.
  static std::string IdOf(const std::string& answer) {
    size_t at = answer.find("\"id\":\"");
    if (at == std::string::npos) return "";
    at += 6;
    return answer.substr(at, answer.find('"', at) - at);
  }

  // The server's id of an export query that waits to write its next rows to the service
  // (the service reads none while its client takes none); empty when none showed in 20 s.
  static std::string StalledExportQuery() {
    std::string id;
    for (int i = 0; i < 400 && id.empty(); ++i) {
      id = testsupport::QueryScalar(
          env_, "",
          fmt::format("SELECT id FROM information_schema.processlist WHERE db = '{}' AND "
                      "command <> 'Sleep' AND id <> CONNECTION_ID() AND info LIKE '%ORDER BY%' "
                      "AND state = 'Writing to net'",
                      db_));
      if (id.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return id;
  }

  static inline bool bulk_seeded_ = false;
};

TEST_F(Export, BadParametersAnswerTheEnvelope) {
  const struct {
    const char* query;
    const char* msg;
  } cases[] = {
      {"", "缺少导出格式参数 format (geojson, gpx, kml 或 csv)"},
      {"?format=", "缺少导出格式参数 format (geojson, gpx, kml 或 csv)"},
      {"?format=shp", "不支持的导出格式 shp (可选 geojson, gpx, kml 或 csv)"},
      {"?format=GPX", "不支持的导出格式 GPX (可选 geojson, gpx, kml 或 csv)"},
      {"?format=gpx&startTime=2023-13-01%2000:00:00",
       R"(parsing time \"\\\"2023-13-01 00:00:00\\\"\": month out of range)"},
      {"?format=csv&endTime=yesterday",
       R"(parsing time \"\\\"yesterday\\\"\" as \"\\\"2006-01-02 15:04:05\\\"\": cannot parse \"yesterday\\\"\" as \"2006\")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    HttpResponse r = Get(std::string("/record/location/export") + c.query);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.Header("Content-Type"), "application/json");
    EXPECT_FALSE(r.Header("Content-Disposition"));
    EXPECT_EQ(r.body, fmt::format(R"({{"code":500,"data":null,"msg":"{}"}})", c.msg));
  }
}

TEST_F(Export, FormatsCarryTypeAndAFileNameWithTheWindow) {
  Post(R"({"locationTime":"2023-03-01 08:00:00","latitude":31.2,"longitude":121.5})");
  const struct {
    const char* format;
    const char* type;
    const char* start;
  } cases[] = {
      {"geojson", "application/geo+json", R"({"type":"FeatureCollection","features":[{)"},
      {"gpx", "application/gpx+xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gpx "},
      {"kml", "application/vnd.google-earth.kml+xml",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<kml "},
      {"csv", "text/csv; charset=utf-8", "\xEF\xBB\xBFid,callbackTime,locationTime,"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    HttpResponse r =
        Get(fmt::format("/record/location/export?format={}&startTime=2023-03-01+07%3A00%3A00"
                        "&endTime=2023-03-01%2009:00:00",
                        c.format));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.Header("Content-Type"), c.type);
    EXPECT_EQ(r.Header("Content-Disposition"),
              fmt::format("attachment; filename=\"location_20230301-070000_20230301-090000.{}\"",
                          c.format));
    // A small window goes out whole, with its length.
    EXPECT_TRUE(r.Header("Content-Length"));
    EXPECT_EQ(r.body.rfind(c.start, 0), 0u) << r.body.substr(0, 200);
  }
  HttpResponse open = Get("/record/location/export?format=gpx&startTime=2023-03-01%2007:00:00");
  EXPECT_EQ(open.Header("Content-Disposition"),
            "attachment; filename=\"location_20230301-070000_end.gpx\"");
}

TEST_F(Export, RecordsComeByLocationTimeThenId) {
  // Posted out of time order, three of them at the same time: ids break the tie.
  const char* times[] = {"2023-04-01 10:00:02", "2023-04-01 10:00:01", "2023-04-01 10:00:03",
                         "2023-04-01 10:00:01", "2023-04-01 10:00:01"};
  std::vector<std::pair<std::string, std::string>> expected;  // (time, id)
  for (const char* t : times) {
    std::string id = IdOf(Post(fmt::format(
        R"({{"locationTime":"{}","latitude":30.5,"longitude":114.3,"address":"a,\"b\""}})", t)));
    ASSERT_FALSE(id.empty());
    expected.emplace_back(t, id);
  }
  std::sort(expected.begin(), expected.end());
  HttpResponse r =
      Get("/record/location/export?format=csv&startTime=2023-04-01%2010:00:00"
          "&endTime=2023-04-01%2010:00:09");
  ASSERT_EQ(r.status, 200);
  std::vector<std::pair<std::string, std::string>> got;
  size_t at = r.body.find("\r\n") + 2;
  while (at < r.body.size()) {
    size_t end = r.body.find("\r\n", at);
    std::string line = r.body.substr(at, end - at);
    std::string id = line.substr(0, line.find(','));
    std::string time = line.substr(line.find(',', line.find(',') + 1) + 1, 19);
    got.emplace_back(time, id);
    at = end + 2;
  }
  EXPECT_EQ(got, expected);
}

TEST_F(Export, LargeWindowIsStreamedInChunksOnAKeptConnection) {
  ASSERT_NO_FATAL_FAILURE(SeedBulk());
  HttpClient c;
  ASSERT_TRUE(c.Connect(port_));
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    auto r = c.Request("GET",
                       "/record/location/export?format=geojson&startTime=2023-02-01%2000:00:00"
                       "&endTime=2023-02-28%2023:59:59");
    ASSERT_TRUE(r.has_value()) << "the answer was cut short: " << c.PartialAnswer();
    EXPECT_EQ(r->Header("Transfer-Encoding"), "chunked");
    EXPECT_FALSE(r->Header("Content-Length"));
    EXPECT_EQ(r->Header("Content-Type"), "application/geo+json");
    EXPECT_TRUE(r->complete_chunked);
    EXPECT_GT(r->chunks, 100u);
    EXPECT_EQ(testsupport::CountOf(r->body, R"({"type":"Feature")"), kBulkRows);
    EXPECT_EQ(r->body.substr(r->body.size() - 3), "]}\n");
    EXPECT_NE(r->body.find(R"("address":"上海市浦东新区世纪大道100000号"}})"), std::string::npos);
  }
  // HEAD: the same head, no body, and the connection still serves.
  auto head = c.Request("HEAD", "/record/location/export?format=kml");
  ASSERT_TRUE(head.has_value());
  EXPECT_EQ(head->Header("Transfer-Encoding"), "chunked");
  EXPECT_EQ(head->body, "");
  auto after = c.Request("GET", "/record/location/export?format=zip");
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(after->status, 200);
  EXPECT_NE(after->body.find("不支持的导出格式 zip"), std::string::npos);
}

TEST_F(Export, Http10ClientGetsTheBodyUntilTheConnectionCloses) {
  ASSERT_NO_FATAL_FAILURE(SeedBulk());
  HttpClient c;
  ASSERT_TRUE(c.Connect(port_));
  ASSERT_TRUE(
      c.Send("GET /record/location/export?format=csv&startTime=2023-02-01%2000:00:00"
             "&endTime=2023-02-28%2023:59:59 HTTP/1.0\r\nHost: x\r\n\r\n"));
  HttpResponse r;
  ASSERT_TRUE(c.Read(&r));
  EXPECT_FALSE(r.Header("Transfer-Encoding"));
  EXPECT_EQ(r.Header("Connection"), "close");
  EXPECT_EQ(testsupport::CountOf(r.body, "\r\n"), kBulkRows + 1);
  EXPECT_TRUE(c.PeerClosed());
}

TEST_F(Export, DatabaseFailureMidStreamCutsTheAnswerShort) {
  ASSERT_NO_FATAL_FAILURE(SeedBulk());
  HttpClient c;
  ASSERT_TRUE(c.Connect(port_));
  ASSERT_TRUE(c.Send(testsupport::BuildRequest(
      "GET", "/record/location/export?format=gpx&startTime=2023-02-01%2000:00:00")));
  // The head comes with the first rows: the stream has begun. (Killed before a row reached
  // the service, the query would be retried on a fresh connection and the answer be whole.)
  ASSERT_TRUE(c.WaitForBytes(1));
  // The client reads no more: the service stalls on the full socket with the query open,
  // and the database then waits to write the next rows to the service.
  std::string victim = StalledExportQuery();
  ASSERT_FALSE(victim.empty()) << "the export's query was not seen running";
  testsupport::QueryScalar(env_, "", "KILL " + victim);
  HttpResponse r;
  EXPECT_FALSE(c.Read(&r)) << "the answer ended as if complete";
  EXPECT_TRUE(c.PartialAnswer());
  EXPECT_EQ(r.Header("Transfer-Encoding"), "chunked");
  EXPECT_FALSE(r.complete_chunked);
  // The service goes on serving, on a fresh database connection.
  HttpResponse after =
      Get("/record/location/export?format=gpx&startTime=2023-02-01%2000:00:00"
          "&endTime=2023-02-01%2000:00:09");
  EXPECT_EQ(after.status, 200);
  EXPECT_EQ(testsupport::CountOf(after.body, "<trkpt "), 9);
}

TEST_F(Export, AStalledExportLeavesItsIoThreadServingOtherRequests) {
  ASSERT_NO_FATAL_FAILURE(SeedBulk());
  // One processor: one io thread, which serves the export and every other request.
  const int port = testsupport::FreePort();
  ServiceProcess one(testsupport::ServiceConfig(port, db_), 1);
  ASSERT_TRUE(one.WaitForOutput("[服务启动完成]")) << one.Stdout();
  HttpClient stalled;
  ASSERT_TRUE(stalled.Connect(port));
  ASSERT_TRUE(stalled.Send(
      testsupport::BuildRequest("GET",
                                "/record/location/export?format=gpx&startTime=2023-02-01%2000:00:00"
                                "&endTime=2023-02-28%2023:59:59")));
  // The client reads no more: the export waits on its full socket with its query open,
  // while short exports and a post on the same thread are answered.
  ASSERT_TRUE(stalled.WaitForBytes(1));
  ASSERT_FALSE(StalledExportQuery().empty()) << "the export did not come to wait on its client";
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    auto r = Fetch(port, "GET",
                   "/record/location/export?format=gpx&startTime=2023-02-01%2000:00:00"
                   "&endTime=2023-02-01%2000:00:09");
    ASSERT_TRUE(r.has_value()) << "no answer while the long export waited";
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(testsupport::CountOf(r->body, "<trkpt "), 9);
  }
  auto post = Fetch(port, "POST", "/record/location/post", kJson,
                    R"({"locationTime":"2023-03-02 08:00:00","latitude":31.2,"longitude":121.5})");
  ASSERT_TRUE(post.has_value()) << "no answer while the long export waited";
  EXPECT_EQ(post->status, 200) << post->body;
  // The long export then goes on where it stopped, whole.
  HttpResponse r;
  ASSERT_TRUE(stalled.Read(&r)) << "the answer was cut short";
  EXPECT_TRUE(r.complete_chunked);
  EXPECT_EQ(testsupport::CountOf(r.body, "<trkpt "), kBulkRows);
}

TEST_F(Export, MapPageRedirectsAndServesItsFiles) {
  const struct {
    const char* path;
    const char* forwarded;
    const char* location;
  } redirects[] = {
      {"/map", nullptr, "/map/index.html"},
      {"/map/", nullptr, "/map/index.html"},
      {"/map/", "/api/", "/api/map/index.html"},
      {"/map?access_token=a%20b", nullptr, "/map/index.html?access_token=a%20b"},
      {"/map/", "https://elsewhere.example", "/map/index.html"},
      {"/map/", "//elsewhere.example", "/elsewhere.example/map/index.html"},
  };
  for (const auto& c : redirects) {
    SCOPED_TRACE(std::string(c.path) + " " + (c.forwarded ? c.forwarded : ""));
    std::vector<std::string> headers;
    if (c.forwarded) headers.push_back(std::string("X-Forwarded-Prefix: ") + c.forwarded);
    HttpResponse r = Get(c.path, headers);
    EXPECT_EQ(r.status, 301);
    EXPECT_EQ(r.Header("Location"), c.location);
  }
  HttpResponse page = Get("/map/index.html");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.Header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_NE(page.Header("Content-Security-Policy").value_or("").find("script-src 'self';"),
            std::string::npos);
  // The configured tile URL is escaped into its attribute; no inline script.
  EXPECT_NE(page.body.find("data-tile-url=\"x&#34;&gt;&lt;b&gt;\""), std::string::npos);
  EXPECT_EQ(page.body.find("<script>"), std::string::npos);
  EXPECT_NE(page.body.find("OpenStreetMap&lt;/a&gt; contributors\""), std::string::npos);

  HttpResponse js = Get("/map/leaflet.js");
  EXPECT_EQ(js.status, 200);
  EXPECT_EQ(js.Header("Content-Type"), "text/javascript");
  EXPECT_TRUE(js.Header("Last-Modified"));
  EXPECT_NE(js.body.find("Leaflet"), std::string::npos);
  EXPECT_EQ(Get("/map/images/layers.png").Header("Content-Type"), "image/png");
  HttpResponse missing = Get("/map/nothing.js");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, R"({"code":404,"data":null,"msg":"页面不存在"})");
  auto post = Fetch(port_, "POST", "/map/index.html");
  ASSERT_TRUE(post.has_value());
  EXPECT_EQ(post->status, 405);
}

TEST(MapDisabled, AnswersTheOrdinaryNotFound) {
  const int port = testsupport::FreePort();
  ServiceProcess svc(testsupport::ServiceConfig(port, "") + "[Map]\nTileUrl = 'x'\n");
  ASSERT_TRUE(svc.WaitForOutput("[服务启动完成]")) << svc.Stdout();
  for (const char* path : {"/map", "/map/", "/map/index.html", "/map/leaflet.js"}) {
    auto r = Fetch(port, "GET", path);
    ASSERT_TRUE(r.has_value()) << path;
    EXPECT_EQ(r->status, 404) << path;
    EXPECT_EQ(r->body, R"({"code":404,"data":null,"msg":"页面不存在"})") << path;
  }
}

TEST(ExportSettings, UnknownCoordinatesStopTheStart) {
  const int port = testsupport::FreePort();
  ServiceProcess svc(testsupport::ServiceConfig(port, "") + "[Location]\nCoordinates = 'bd09'\n");
  EXPECT_EQ(svc.WaitExit(), 1);
  EXPECT_NE(svc.Stdout().find("'Location.Coordinates' 'bd09' is neither 'wgs84' nor 'gcj02'"),
            std::string::npos)
      << svc.Stdout();
}

}  // namespace
