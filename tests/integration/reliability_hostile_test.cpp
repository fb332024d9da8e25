// Hostile input against one running service: heads and bodies at and over the limits,
// invalid UTF-8 and SQL metacharacters in every text field, 100,000-level nesting,
// compressed bodies that inflate past the limit, and forwarded prefixes with markup,
// quotes and line breaks. Each is answered with a clear error or the stored value, and the
// process keeps serving after every one.
#include <gtest/gtest.h>
#include <zlib.h>

#include <fmt/format.h>

#include <memory>
#include <string>
#include <vector>

#include "http/json_reader.h"
#include "model/location_record.h"
#include "reliability_support.h"
#include "support/http_client.h"
#include "support/mysql_env.h"
#include "support/service_process.h"
#include "support/service_suite.h"

namespace reliability {
namespace {

using testsupport::HttpClient;
using testsupport::HttpResponse;

const std::vector<std::string> kJson = {"Content-Type: application/json"};
constexpr size_t kBodyLimit = 4 * 1024 * 1024;
constexpr const char* kReplacement = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

// zlib's compress with the gzip (gzip=true) or zlib wrapper.
std::string Compress(const std::string& data, bool gzip) {
  z_stream zs{};
  deflateInit2(&zs, 9, Z_DEFLATED, gzip ? 15 + 16 : 15, 9, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&zs, data.size()), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

// text as a JSON string: quotes and backslashes escaped, control characters as \u00XX.
std::string Quote(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      out += fmt::format("\\u{:04x}", static_cast<int>(c));
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// The text fields of a location record with their JSON keys.
struct TextField {
  const char* key;
  std::string model::LocationRecord::*member;
};
const TextField kTextFields[] = {
    {"country", &model::LocationRecord::Country},
    {"province", &model::LocationRecord::Province},
    {"city", &model::LocationRecord::City},
    {"district", &model::LocationRecord::District},
    {"street", &model::LocationRecord::Street},
    {"streetNumber", &model::LocationRecord::StreetNumber},
    {"cityCode", &model::LocationRecord::CityCode},
    {"adCode", &model::LocationRecord::AdCode},
    {"address", &model::LocationRecord::Address},
    {"description", &model::LocationRecord::Description},
};

class ReliabilityHostile : public testsupport::ServiceSuite<ReliabilityHostile> {
 protected:
  static void SetUpTestSuite() {
    StartService("hostile", [](int port, const std::string& db) {
      return testsupport::ServiceConfig(port, db, false, "EnableSwag = true\n");
    });
  }
  // After each case: the process is up and serves a plain request.
  void TearDown() override {
    if (!svc_) return;
    EXPECT_TRUE(svc_->Running()) << svc_->Stderr();
    auto r = testsupport::Fetch(port_, "GET", "/bot/type/list");
    EXPECT_TRUE(r && r->status == 200) << "the service no longer answers";
  }

  static HttpResponse Send(std::string_view method, std::string_view target,
                           const std::vector<std::string>& headers, std::string_view body) {
    auto r = testsupport::Fetch(port_, method, target, headers, body);
    EXPECT_TRUE(r.has_value()) << method << " " << target << ": no answer";
    return r.value_or(HttpResponse{});
  }
  // The msg of the error envelope answered with HTTP status 200 ("" when it is not one).
  static std::string ErrorOf(const HttpResponse& r) {
    EXPECT_EQ(r.status, 200) << r.body.substr(0, 200);
    auto msg = ErrorMessage(r.body);
    EXPECT_TRUE(msg.has_value()) << r.body.substr(0, 200);
    return msg.value_or("");
  }
  // Posts a location report and returns the stored record (empty id when not stored).
  static model::LocationRecord PostLocation(const std::string& body) {
    HttpResponse r = Send("POST", "/record/location/post", kJson, body);
    model::LocationRecord record;
    EXPECT_TRUE(r.status == 200 && StoredRecord(r.body, &record)) << r.body.substr(0, 300);
    return record;
  }
  // The stored row of an id, column by column as text.
  static std::vector<std::string> Row(const std::string& id, const std::string& columns) {
    auto rows = testsupport::QueryRows(
        env_, db_, fmt::format("SELECT {} FROM location_record WHERE id = '{}'", columns, id));
    return rows.size() == 1 ? rows[0] : std::vector<std::string>{};
  }
  // The records answered by a location query for the location time given.
  static std::vector<std::string> QueryByTime(const std::string& time) {
    HttpResponse r = Send("POST", "/record/location/get", kJson,
                          fmt::format(R"({{"startTime":"{0}","endTime":"{0}"}})", time));
    std::vector<std::string> out;
    std::string_view body = r.body;
    constexpr std::string_view kPrefix = R"({"code":200,"data":[)";
    EXPECT_TRUE(body.starts_with(kPrefix)) << r.body.substr(0, 300);
    if (!body.starts_with(kPrefix)) return out;
    body.remove_prefix(kPrefix.size());
    // Records are flat objects: each ends at the first "}" outside a string.
    while (body.starts_with("{")) {
      bool in_string = false;
      size_t i = 0;
      for (; i < body.size(); ++i) {
        if (in_string && body[i] == '\\') {
          ++i;
        } else if (body[i] == '"') {
          in_string = !in_string;
        } else if (!in_string && body[i] == '}') {
          break;
        }
      }
      out.emplace_back(body.substr(0, i + 1));
      body.remove_prefix(std::min(body.size(), i + 1));
      if (body.starts_with(",")) body.remove_prefix(1);
    }
    return out;
  }
};

TEST_F(ReliabilityHostile, HeadsAtAndOverTheLimit) {
  auto head_of = [](size_t total) {
    std::string start = "GET /x HTTP/1.1\r\nHost: 127.0.0.1\r\nX: ";
    return start + std::string(total - start.size() - 4, 'a') + "\r\n\r\n";
  };
  struct Case {
    std::string bytes;
    int status;
    std::string msg;  // of the error envelope; empty for the page-not-found envelope
  };
  std::string many_fields = "GET /x HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  for (int i = 0; i < 2000; ++i) many_fields += fmt::format("H{}: v\r\n", i);
  many_fields += "\r\n";
  const Case cases[] = {
      {head_of(4096), 404, ""},
      {head_of(4097), 431, "Request Header Fields Too Large"},
      {head_of(1 << 20), 431, "Request Header Fields Too Large"},
      {many_fields, 431, "Request Header Fields Too Large"},
      {"GET /x HTTP/1.1\r\nHost: a\r\nContent-Length: 99999999999999999999\r\n\r\n", 400, "*"},
      {"GET /x HTTP/1.1\r\nHost: a\r\nContent-Length: -1\r\n\r\n", 400, "*"},
      {"GET /x HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\nfffffffffffffffff\r\n", 400,
       "*"},
      {"GET /x HTTP/1.1\r\nHost: a\r\nX:\xff\xfe\x01\r\n\r\n", 400, "*"},
      {std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03\r\n\r\n", 15), 400,
       "*"},  // the start of a TLS hello
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes.substr(0, 60));
    HttpClient client;
    ASSERT_TRUE(client.Connect(port_));
    client.Send(c.bytes);
    HttpResponse r;
    ASSERT_TRUE(client.Read(&r));
    EXPECT_EQ(r.status, c.status);
    if (c.msg.empty()) {
      EXPECT_EQ(r.body, R"({"code":404,"data":null,"msg":"页面不存在"})");
      continue;
    }
    auto msg = ErrorMessage(r.body);
    ASSERT_TRUE(msg) << r.body;
    if (c.msg != "*") {
      EXPECT_EQ(*msg, c.msg);
    }
    EXPECT_FALSE(msg->empty());
    EXPECT_TRUE(client.PeerClosed()) << "a request that failed before routing closes";
  }
}

TEST_F(ReliabilityHostile, BodiesAtAndOverTheLimit) {
  // Exactly the limit: read whole and decoded; the text is too long for its column, which
  // the server refuses with its own text.
  std::string prefix = R"({"description":")";
  std::string body = prefix + std::string(kBodyLimit - prefix.size() - 2, 'd') + "\"}";
  ASSERT_EQ(body.size(), kBodyLimit);
  EXPECT_EQ(ErrorOf(Send("POST", "/record/location/post", kJson, body)),
            "Error 1406 (22001): Data too long for column 'description' at row 1");

  HttpResponse over = Send("POST", "/record/location/post", kJson, body + " ");
  EXPECT_EQ(over.status, 413);
  EXPECT_EQ(ErrorMessage(over.body), "Request Entity Too Large");

  // A body that stops short of its length: the connection ends, nothing is answered.
  HttpClient cut;
  ASSERT_TRUE(cut.Connect(port_));
  cut.Send(
      "POST /record/location/post HTTP/1.1\r\nHost: a\r\nContent-Type: application/json\r\n"
      "Content-Length: 1000\r\n\r\n{\"city\":");
  cut.Close();

  // A body sent with "Expect: 100-continue" and a length over the limit.
  HttpClient expect;
  ASSERT_TRUE(expect.Connect(port_));
  expect.Send(
      fmt::format("POST /record/location/post HTTP/1.1\r\nHost: a\r\nContent-Type: "
                  "application/json\r\nExpect: 100-continue\r\nContent-Length: {}\r\n\r\n",
                  kBodyLimit + 1));
  HttpResponse refused;
  ASSERT_TRUE(expect.Read(&refused));
  EXPECT_EQ(refused.status, 413);
}

TEST_F(ReliabilityHostile, DeepNestingIsAnErrorNotACrash) {
  constexpr int kLevels = 100000;
  const std::string arrays = std::string(kLevels, '[') + std::string(kLevels, ']');
  std::string objects;
  for (int i = 0; i < kLevels; ++i) objects += "{\"city\":";
  objects += "1" + std::string(kLevels, '}');
  std::string xml;
  for (int i = 0; i < kLevels; ++i) xml += "<a>";
  for (int i = 0; i < kLevels; ++i) xml += "</a>";
  struct Case {
    const char* target;
    std::string body;
    std::string type;
  };
  const Case cases[] = {
      {"/record/location/post", arrays, "application/json"},
      {"/record/location/post", objects, "application/json"},
      {"/record/location/get", arrays, "application/json"},
      {"/bot/type/add", objects, "application/json"},
      {"/record/location/post", R"({"city":)" + arrays + "}", "application/json"},
      {"/record/location/post", xml, "application/xml"},
      {"/bot/type/add", xml, "text/xml"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} {} {}", c.target, c.type, c.body.substr(0, 20)));
    HttpResponse r = Send("POST", c.target, {"Content-Type: " + c.type}, c.body);
    if (c.type == "application/json") {
      EXPECT_NE(ErrorOf(r).find("exceeded max depth"), std::string::npos) << r.body;
    } else {
      // XML fills members from the root's children only: the nested elements match none,
      // so the answer is the empty record stored, or the validation error of an empty one.
      model::LocationRecord record;
      EXPECT_TRUE(StoredRecord(r.body, &record) || ErrorMessage(r.body)) << r.body;
    }
  }
}

TEST_F(ReliabilityHostile, CompressedBodiesThatInflatePastTheLimit) {
  const std::string spaces(5 * 1024 * 1024, ' ');  // inflates past 4 MiB
  const std::string fits = R"({"city":")" + std::string(300, 'c') + "\"}" +
                           std::string(kBodyLimit - 311, ' ');  // exactly 4 MiB inflated
  ASSERT_EQ(fits.size(), kBodyLimit);
  struct Case {
    std::string encoding;
    std::string body;
    std::string msg;
  };
  std::string gzip_bomb = Compress(spaces, true);
  ASSERT_LT(gzip_bomb.size(), 64u * 1024);
  // Many gzip members one after another, each small, together past the limit.
  std::string members;
  std::string member = Compress(std::string(512 * 1024, ' '), true);
  for (int i = 0; i < 12; ++i) members += member;
  const Case cases[] = {
      {"gzip", gzip_bomb, "request body too large after decompression"},
      {"deflate", Compress(spaces, false), "request body too large after decompression"},
      {"gzip", members, "request body too large after decompression"},
      {"gzip", Compress(fits, true),
       "Error 1406 (22001): Data too long for column 'city' at row 1"},
      {"gzip", gzip_bomb.substr(0, gzip_bomb.size() / 2), "*"},  // cut short
      {"gzip", "not gzip at all", "*"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.encoding + " " + std::to_string(c.body.size()));
    std::string msg = ErrorOf(
        Send("POST", "/record/location/post",
             {"Content-Type: application/json", "Content-Encoding: " + c.encoding}, c.body));
    if (c.msg == "*") {
      EXPECT_NE(msg.find("invalid character"), std::string::npos) << msg;
    } else {
      EXPECT_EQ(msg, c.msg);
    }
  }
}

TEST_F(ReliabilityHostile, InvalidUtf8InEveryTextFieldIsStoredAsReplacement) {
  // Lone bytes that are no UTF-8 (a continuation byte, 0xFE, 0xFF, a lead byte without its
  // continuation): each becomes one U+FFFD.
  std::string body = R"({"locationTime":"2032-03-03 03:03:03")";
  for (const TextField& f : kTextFields) {
    body += std::string(",\"") + f.key + "\":\"" + f.key + "-\x80\xfe\xff-\xc3(\"";
  }
  body += "}";
  model::LocationRecord stored = PostLocation(body);
  ASSERT_FALSE(stored.Id.empty());
  std::vector<std::string> row =
      Row(stored.Id,
          "country, province, city, district, street, street_number, city_code, "
          "ad_code, address, description");
  ASSERT_EQ(row.size(), std::size(kTextFields));
  for (size_t i = 0; i < std::size(kTextFields); ++i) {
    const TextField& f = kTextFields[i];
    std::string expected = std::string(f.key) + "-" + kReplacement + kReplacement + kReplacement +
                           "-" + kReplacement + "(";
    EXPECT_EQ(stored.*f.member, expected) << f.key << " answered";
    EXPECT_EQ(row[i], expected) << f.key << " stored";
  }
  // Read back through the query: the same record.
  std::vector<std::string> found = QueryByTime("2032-03-03 03:03:03");
  ASSERT_EQ(found.size(), 1u);
  model::LocationRecord read;
  ASSERT_FALSE(json::Read(found[0], &read));
  EXPECT_EQ(read, stored);

  // A bot type name, and an id in the query string.
  std::string add =
      ErrorMessage(
          Send("POST", "/bot/type/add", kJson, "{\"name\":\"bot\xff\",\"active\":true}").body)
          .value_or("stored");
  EXPECT_EQ(add, "stored");
  EXPECT_EQ(testsupport::QueryScalar(env_, db_, "SELECT name FROM bot_type WHERE name LIKE 'bot%'"),
            std::string("bot") + kReplacement);
  HttpResponse list = Send("GET", "/bot/type/list", {}, "");
  EXPECT_NE(list.body.find(R"("name":"bot)" + std::string(kReplacement) + "\""), std::string::npos)
      << list.body;
  EXPECT_EQ(ErrorOf(Send("DELETE", "/bot/type/del?id=%FF%C3", {}, "")),
            std::string("类型id ") + kReplacement + kReplacement + " 不存在");
  // Invalid UTF-8 where a time is read: the time's own error.
  EXPECT_FALSE(ErrorOf(Send("POST", "/record/location/post", kJson,
                            "{\"locationTime\":\"2032-03-03 \xff:03:03\"}"))
                   .empty());
}

TEST_F(ReliabilityHostile, SqlMetacharactersAreStoredVerbatim) {
  // Each text field gets its own text of quotes, comment marks, escapes, wildcards and a NUL.
  const std::vector<std::string> texts = {
      "'; DROP TABLE location_record; --",
      "\" OR \"1\"=\"1",
      "\\'; SELECT SLEEP(5); #",
      "%_%' AND '%'='",
      "`location_record`",
      std::string("nul\0byte", 8),
      "/* comment */ UNION SELECT * FROM bot_type",
      "\\\\\\",
      "0x27 CHAR(39) \\x27 \\0",
      "';\n--\r\n\t\x1a",
  };
  std::string body = R"({"locationTime":"2033-04-04 04:04:04")";
  std::vector<std::string> expected;
  for (size_t i = 0; i < std::size(kTextFields); ++i) {
    body += fmt::format(R"(,"{}":{})", kTextFields[i].key, Quote(texts[i]));
  }
  body += "}";
  model::LocationRecord stored = PostLocation(body);
  ASSERT_FALSE(stored.Id.empty());
  std::vector<std::string> row =
      Row(stored.Id,
          "country, province, city, district, street, street_number, city_code, "
          "ad_code, address, description");
  ASSERT_EQ(row.size(), std::size(kTextFields));
  for (size_t i = 0; i < std::size(kTextFields); ++i) {
    EXPECT_EQ(stored.*kTextFields[i].member, texts[i]) << kTextFields[i].key << " answered";
    EXPECT_EQ(row[i], texts[i]) << kTextFields[i].key << " stored";
  }
  std::vector<std::string> found = QueryByTime("2033-04-04 04:04:04");
  ASSERT_EQ(found.size(), 1u);
  model::LocationRecord read;
  ASSERT_FALSE(json::Read(found[0], &read));
  EXPECT_EQ(read, stored);
  EXPECT_NE(testsupport::QueryScalar(env_, db_, "SELECT COUNT(*) FROM location_record"), "");

  // Bot types: a name of metacharacters is stored verbatim; an id of them matches nothing.
  const std::string name = "x'); DELETE FROM bot_type; -- \\";
  const std::string quoted = Quote(name);
  EXPECT_EQ(
      Send("POST", "/bot/type/add", kJson, fmt::format(R"({{"name":{},"active":true}})", quoted))
          .body,
      R"({"code":200,"data":true,"msg":"OK"})");
  EXPECT_EQ(testsupport::QueryScalar(env_, db_, "SELECT name FROM bot_type WHERE name LIKE 'x''%'"),
            name);
  EXPECT_EQ(ErrorOf(Send("DELETE", "/bot/type/del?id=%27%20OR%20%271%27%3D%271", {}, "")),
            "类型id ' OR '1'='1 不存在");
  EXPECT_EQ(
      testsupport::QueryScalar(env_, db_, "SELECT COUNT(*) FROM bot_type WHERE name LIKE 'x''%'"),
      "1")
      << "nothing deleted";
  // The same name again is refused by name, quotes and all.
  EXPECT_EQ(ErrorOf(Send("POST", "/bot/type/add", kJson,
                         fmt::format(R"({{"name":{},"active":true}})", quoted))),
            "类型 " + name + " 已存在");
  // Metacharacters where a time is read: the time's own error, nothing stored.
  EXPECT_FALSE(ErrorOf(Send("POST", "/record/location/get", kJson,
                            R"({"startTime":"2033-04-04' OR '1'='1"})"))
                   .empty());
}

TEST_F(ReliabilityHostile, ForwardedPrefixCannotInjectOrRedirectAway) {
  const std::vector<std::string> prefixes = {
      "/<script>alert(1)</script>",
      "/\"><img src=x onerror=alert(1)>",
      "/'quoted'\"double\"",
      "/a</script><script>alert(1)//",
      "/",
      "//evil.example",
      "/\\evil.example",
      "/%0d%0aSet-Cookie:%20a=b",
      "/\xff\xfe",
  };
  for (const std::string& prefix : prefixes) {
    SCOPED_TRACE(prefix);
    std::vector<std::string> headers = {"X-Forwarded-Prefix: " + prefix};
    HttpResponse redirect = Send("GET", "/swagger/", headers, "");
    EXPECT_EQ(redirect.status, 301);
    auto location = redirect.Header("Location");
    ASSERT_TRUE(location);
    EXPECT_TRUE(location->starts_with("/") && !location->starts_with("//") &&
                location->find('\\') != 1)
        << "Location leaves the host: " << *location;
    EXPECT_TRUE(location->ends_with("swagger/index.html")) << *location;
    EXPECT_FALSE(redirect.Header("Set-Cookie"));

    HttpResponse page = Send("GET", "/swagger/index.html", headers, "");
    EXPECT_EQ(page.status, 200);
    // The page keeps its own three scripts; the prefix stands only inside the settings,
    // which stay one valid JSON object.
    EXPECT_EQ(testsupport::CountOf(page.body, "<script"), 3);
    EXPECT_EQ(testsupport::CountOf(page.body, "</script>"), 3);
    EXPECT_EQ(page.body.find("<img"), std::string::npos);
    size_t start = page.body.find("const config = ");
    ASSERT_NE(start, std::string::npos);
    start += 15;
    size_t end = page.body.find(";\n", start);
    std::string config = page.body.substr(start, end - start);
    EXPECT_FALSE(json::Validate(config)) << config;
    EXPECT_NE(config.find("swagger/doc.json\""), std::string::npos) << config;
  }

  // Line breaks in the header, sent raw: folded (obs-fold), bare CR and bare LF. The parser
  // refuses the request or the prefix is dropped; no header is ever split.
  const std::vector<std::string> raw = {
      "X-Forwarded-Prefix: /a\r\n Set-Cookie: a=b",
      "X-Forwarded-Prefix: /a\rSet-Cookie: a=b",
      "X-Forwarded-Prefix: /a\nSet-Cookie: a=b",
      "X-Forwarded-Prefix: /a\r\n\tLocation: //evil.example",
  };
  for (const std::string& header : raw) {
    SCOPED_TRACE(header);
    HttpClient client;
    ASSERT_TRUE(client.Connect(port_));
    client.Send("GET /swagger/ HTTP/1.1\r\nHost: a\r\n" + header + "\r\n\r\n");
    HttpResponse r;
    ASSERT_TRUE(client.Read(&r));
    EXPECT_TRUE(r.status == 301 || r.status == 400) << r.status;
    EXPECT_FALSE(r.Header("Set-Cookie"));
    if (r.status == 301) {
      std::string location = r.Header("Location").value_or("");
      EXPECT_EQ(location.find_first_of("\r\n"), std::string::npos);
      EXPECT_FALSE(location.starts_with("//")) << location;
    }
  }
}

}  // namespace
}  // namespace reliability
