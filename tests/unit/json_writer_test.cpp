#include "http/json_writer.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include <absl/time/time.h>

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

namespace {

// The writer's own Time text must be Time::MarshalJSON's, for instants all over the years
// (Shanghai's DST years 1986-1991 included), in both zones, with and without fractions.
TEST(JsonWriter, TimeFormEqualsMarshalJSON) {
  std::mt19937_64 rng(7);
  std::vector<absl::Time> instants = {
      util::Time::ZeroInstant(),
      absl::FromCivil(absl::CivilSecond(1986, 5, 4, 2, 0, 0), util::ShanghaiZone()),
      absl::FromCivil(absl::CivilSecond(1991, 9, 15, 1, 59, 59), util::ShanghaiZone()),
      absl::FromUnixSeconds(-1) + absl::Milliseconds(500),
      absl::FromCivil(absl::CivilSecond(9999, 12, 31, 23, 59, 59), absl::UTCTimeZone()),
      absl::FromCivil(absl::CivilSecond(10000, 1, 1, 0, 0, 0), absl::UTCTimeZone()),
  };
  std::uniform_int_distribution<int64_t> secs(-2208988800, 4102444800);  // 1900 to 2100
  std::uniform_int_distribution<int64_t> dst(515000000, 685000000);      // 1986 to 1991
  for (int i = 0; i < 20000; ++i) {
    instants.push_back(absl::FromUnixSeconds(i % 2 ? secs(rng) : dst(rng)) +
                       absl::Nanoseconds(static_cast<int64_t>(rng() % 1000000000)));
  }
  // Runs of seconds through several hours at once, as the times of consecutive records
  // go, the first across the start of Shanghai's summer time in 1986 and its end in 1991.
  const absl::Time runs[] = {
      absl::FromCivil(absl::CivilSecond(1986, 5, 4, 0, 30, 0), util::ShanghaiZone()),
      absl::FromCivil(absl::CivilSecond(1991, 9, 15, 0, 30, 0), util::ShanghaiZone()),
      absl::FromUnixSeconds(1685584800),
      absl::FromUnixSeconds(1685592001),
      absl::FromUnixSeconds(-3600 * 5 - 17),
  };
  for (int64_t k = 0; k < 3 * 3600; k += 13) {
    for (absl::Time start : runs) instants.push_back(start + absl::Seconds(k));
  }
  for (absl::Time instant : instants) {
    for (bool shanghai : {true, false}) {
      util::Time t(instant, shanghai);
      std::string out;
      json::AppendTime(&out, t);
      ASSERT_EQ(out, t.MarshalJSON()) << absl::FormatTime(instant) << " shanghai " << shanghai;
    }
  }
}

}  // namespace

namespace {

// The plain notation of a double from the digits of its shortest scientific form placed by
// the exponent: an independent derivation the writer's output must agree with.
std::string PlainFromScientific(double value) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string sci(buf, res.ptr);
  std::string out;
  if (sci[0] == '-') {
    out = "-";
    sci.erase(0, 1);
  }
  size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits += c;
  }
  int exponent = std::stoi(sci.substr(e + 1));
  int int_digits = exponent + 1;
  if (int_digits <= 0)
    return out + "0." + std::string(static_cast<size_t>(-int_digits), '0') + digits;
  if (static_cast<size_t>(int_digits) >= digits.size()) {
    return out + digits + std::string(static_cast<size_t>(int_digits) - digits.size(), '0');
  }
  return out + digits.substr(0, static_cast<size_t>(int_digits)) + "." +
         digits.substr(static_cast<size_t>(int_digits));
}

TEST(JsonWriter, PlainNumbersHaveTheShortestDigitsPlacedByTheExponent) {
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<double> exponent(-6, 21);
  std::vector<double> values = {1e-6,      9.999999999999999e20, 0.1,  123456789012345680000.0,
                                31.230416, 121.473701,           1.25, -87.5};
  for (int i = 0; i < 300000; ++i) {
    double v = std::pow(10.0, exponent(rng)) * (rng() % 2 ? 1 : -1);
    if (i % 3 == 0) v = std::round(v * 1e6) / 1e6;           // coordinates and the like
    if (i % 3 == 1) v = std::nextafter(std::round(v), 0.0);  // just below an integer
    if (std::fabs(v) >= 1e-6 && std::fabs(v) < 1e21) values.push_back(v);
  }
  for (double v : values) {
    std::string out;
    json::AppendDouble(&out, v);
    ASSERT_EQ(out, PlainFromScientific(v)) << std::hexfloat << v;
  }
}

}  // namespace
