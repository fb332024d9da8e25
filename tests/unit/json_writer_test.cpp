#include "http/json_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "model/bot_type.h"
#include "model/location_record.h"

namespace {

struct Case {
  const char* name;
  std::function<util::Error(json::Writer&)> write;
  const char* want;  // nullptr: the write must fail
};

TEST(JsonWriter, WritesValuesByTheServiceRules) {
  using json::Writer;
  auto str = [](std::string s) {
    return [s](Writer& w) {
      w.String(s);
      return util::Error();
    };
  };
  auto dbl = [](double d) { return [d](Writer& w) { return w.Double(d); }; };
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<Case> cases = {
      {"plain and Chinese text", str("OK 页面不存在"), "\"OK 页面不存在\""},
      {"quote and backslash", str("a\"b\\c"), R"("a\"b\\c")"},
      {"short escapes", str("\n\r\t"), R"("\n\r\t")"},
      {"other controls", str(std::string("\x08\x0c\x01\x1f", 4)), R"("\u0008\u000c\u0001\u001f")"},
      {"nul byte", str(std::string("a\0b", 3)), R"("a\u0000b")"},
      {"html characters", str("<b>&</b>"), R"("\u003cb\u003e\u0026\u003c/b\u003e")"},
      {"line and paragraph separators", str("x\u2028y\u2029z"), R"("x\u2028y\u2029z")"},
      {"stray byte",
       str("a\xff"
           "b"),
       R"("a\ufffdb")"},
      {"truncated sequence", str("\xe4\xb8"), R"("\ufffd\ufffd")"},
      {"overlong form", str("\xc0\xaf"), R"("\ufffd\ufffd")"},
      {"surrogate", str("\xed\xa0\x80"), R"("\ufffd\ufffd\ufffd")"},
      {"four-byte character", str("\xf0\x9f\x98\x80"), "\"\xf0\x9f\x98\x80\""},
      {"DEL stays", str("\x7f"), "\"\x7f\""},
      {"zero", dbl(0), "0"},
      {"negative zero", dbl(-0.0), "-0"},
      {"integer valued", dbl(42), "42"},
      {"fraction", dbl(3.14), "3.14"},
      {"shortest round trip", dbl(0.1 + 0.2), "0.30000000000000004"},
      {"lower plain bound", dbl(1e-6), "0.000001"},
      {"below 1e-6", dbl(1e-7), "1e-7"},
      {"small with digits", dbl(2.5e-10), "2.5e-10"},
      {"negative small", dbl(-1.25e-8), "-1.25e-8"},
      {"1e20 plain", dbl(1e20), "100000000000000000000"},
      {"1e21 exponent", dbl(1e21), "1e+21"},
      {"1.5e21", dbl(1.5e21), "1.5e+21"},
      {"three-digit exponent", dbl(1e300), "1e+300"},
      {"largest", dbl(std::numeric_limits<double>::max()), "1.7976931348623157e+308"},
      {"NaN fails", dbl(std::nan("")), nullptr},
      {"+Inf fails", dbl(inf), nullptr},
      {"-Inf fails", dbl(-inf), nullptr},
      {"integers",
       [](Writer& w) {
         w.BeginArray();
         w.Int(0);
         w.Int(-9223372036854775807LL - 1);
         w.Int(9223372036854775807LL);
         w.EndArray();
         return util::Error();
       },
       "[0,-9223372036854775808,9223372036854775807]"},
      {"nested containers take commas only between members",
       [](Writer& w) {
         w.BeginObject();
         w.Key("a");
         w.BeginArray();
         w.EndArray();
         w.Key("b");
         w.BeginArray();
         w.Bool(true);
         w.BeginObject();
         w.EndObject();
         w.Null();
         w.EndArray();
         w.Key("c");
         w.Raw("{\"x\":1}");
         w.EndObject();
         return util::Error();
       },
       R"({"a":[],"b":[true,{},null],"c":{"x":1}})"},
  };
  for (const Case& c : cases) {
    std::string out;
    Writer w(&out);
    util::Error err = c.write(w);
    if (c.want == nullptr) {
      EXPECT_TRUE(err) << c.name;
      EXPECT_TRUE(w.Failure()) << c.name;
      EXPECT_EQ(out, "") << c.name << ": nothing is written for an unsupported value";
    } else {
      EXPECT_FALSE(err) << c.name << ": " << err.Text();
      EXPECT_EQ(out, c.want) << c.name;
    }
  }
}

TEST(JsonWriter, UnsupportedValueNamesItInTheError) {
  std::string out;
  json::Writer w(&out);
  EXPECT_EQ(w.Double(std::nan("")).Text(), "json: unsupported value: NaN");
  EXPECT_EQ(w.Double(-std::numeric_limits<double>::infinity()).Text(),
            "json: unsupported value: -Inf");
  // The first failure is the one kept.
  EXPECT_EQ(w.Failure().Text(), "json: unsupported value: NaN");
}

TEST(JsonWriter, LogFormKeepsTwoExponentDigits) {
  std::string out;
  json::AppendDouble(&out, 1e-7, true);
  EXPECT_EQ(out, "1e-07");
}

TEST(JsonWriter, RecordsFollowDeclarationOrderAndOmitEmpty) {
  std::string out;
  json::Writer w(&out);
  ASSERT_FALSE(json::WriteRecord(w, model::BotType{"1", "QQ <bot>", false}));
  EXPECT_EQ(out, R"({"id":"1","name":"QQ \u003cbot\u003e","active":false})");

  model::LocationRecord r;
  r.Id = "7";
  r.Latitude = 1e-7;
  r.City = "杭州";
  out.clear();
  json::Writer w2(&out);
  ASSERT_FALSE(json::WriteRecord(w2, r));
  EXPECT_EQ(
      out, R"({"id":"7","callbackTime":"0001-01-01 00:00:00","locationTime":"0001-01-01 00:00:00",)"
           R"("latitude":1e-7,"city":"杭州"})");

  r.Speed = std::nan("");
  out.clear();
  json::Writer w3(&out);
  EXPECT_EQ(json::WriteRecord(w3, r).Text(), "json: unsupported value: NaN");
}

}  // namespace
