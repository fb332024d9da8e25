/*
 * Checks the JSON writer's output text against fixed tables and against independent derivations. A
 * writer appends to a string the caller owns and keeps its first failure, so the tests start a new
 * writer for each case or record. The tables pin single rules. The seeded random loops then
 * compare AppendTime with Time::MarshalJSON, AppendDouble with std::to_chars, and AppendQuoted
 * with QuotedReference. Record tests go through json::WriteRecord, which takes the members from
 * the type and stops on a number JSON cannot hold.
 */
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

// One table row: write drives a new writer and returns its error. Steps that return nothing are
// followed by an empty util::Error, which converts to false and so counts as success.
struct Case {
  const char* name;
  std::function<util::Error(json::Writer&)> write;
  const char* want;  // nullptr: the write must fail
};

TEST(JsonWriter, WritesValuesByTheServiceRules) {
  using json::Writer;
  // The inner lambda holds its own copy of the text, since the cases run after the table is built.
  // Taking std::string keeps an embedded NUL when the row gives the length.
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
         // Written as a subtraction because 9223372036854775808 does not fit in a long long before
         // the minus sign is applied.
         w.Int(-9223372036854775807LL - 1);
         w.Int(9223372036854775807LL);
         w.EndArray();
         return util::Error();
       },
       "[0,-9223372036854775808,9223372036854775807]"},
      {"nested containers take commas only between members",
       [](Writer& w) {
         w.BeginObject();
         // The empty array under "a" must leave the object expecting a comma before "b", and a
         // value that follows its key must get none.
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
         // Raw text goes in unchanged as the value of "c", so the caller must pass complete JSON.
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
      // The failure is both returned by the call and kept in the writer, so it can still be read
      // after a run of calls.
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
  // Each call reports its own value, even on a writer that has already failed with NaN.
  EXPECT_EQ(w.Double(-std::numeric_limits<double>::infinity()).Text(),
            "json: unsupported value: -Inf");
  // The first failure is the one kept.
  EXPECT_EQ(w.Failure().Text(), "json: unsupported value: NaN");
}

TEST(JsonWriter, LogFormKeepsTwoExponentDigits) {
  std::string out;
  // The third argument selects the log form, which pads the exponent to two digits: 1e-07 where
  // the answer form has 1e-7.
  json::AppendDouble(&out, 1e-7, true);
  EXPECT_EQ(out, "1e-07");
}

TEST(JsonWriter, RecordsFollowDeclarationOrderAndOmitEmpty) {
  std::string out;
  json::Writer w(&out);
  // The false flag is still written, so leaving out empty values depends on the member and not on
  // the value alone.
  ASSERT_FALSE(json::WriteRecord(w, model::BotType{"1", "QQ <bot>", false}));
  EXPECT_EQ(out, R"({"id":"1","name":"QQ \u003cbot\u003e","active":false})");

  // Only three members are set. The two unset times still appear, as the zero time, while members
  // such as the speed are left out.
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

  // NaN does not count as empty, so the member is not skipped and the record fails.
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
  // Edge instants: the zero time, Shanghai's clock changes, and the step from a four-digit to a
  // five-digit year. The one at -1 s plus 500 ms lies half a second before the epoch, where
  // rounding towards zero instead of down would give the wrong second.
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
    // Odd i draws from the wide range and even i from the summer-time years, so half of the
    // instants fall where the offset changes. The added nanoseconds stay below one second.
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
  // 13 shares no factor with 60, so 60 steps (780 seconds) take the seconds field through all its
  // values.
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
  // The longest shortest form of a double, such as -1.7976931348623157e+308, has 24 characters, so
  // 64 are enough.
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
  // Dropping the point leaves only the significant digits: 3.1230416e+01 becomes 31230416 with
  // exponent 1.
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits += c;
  }
  int exponent = std::stoi(sci.substr(e + 1));
  // The number of digits before the decimal point; zero or less means that the value is below 1.
  int int_digits = exponent + 1;
  // 1.23e-06 has int_digits -5, so five zeros follow "0." and the result is 0.00000123.
  if (int_digits <= 0)
    return out + "0." + std::string(static_cast<size_t>(-int_digits), '0') + digits;
  // The digits end at or before the point: 1e20 has one digit and int_digits 21, so 20 zeros are
  // added.
  if (static_cast<size_t>(int_digits) >= digits.size()) {
    return out + digits + std::string(static_cast<size_t>(int_digits) - digits.size(), '0');
  }
  // The point falls inside the digits: 31230416 with int_digits 2 gives 31.230416.
  return out + digits.substr(0, static_cast<size_t>(int_digits)) + "." +
         digits.substr(static_cast<size_t>(int_digits));
}

TEST(JsonWriter, PlainNumbersHaveTheShortestDigitsPlacedByTheExponent) {
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<double> exponent(-6, 21);
  std::vector<double> values = {1e-6,      9.999999999999999e20, 0.1,  123456789012345680000.0,
                                31.230416, 121.473701,           1.25, -87.5};
  for (int i = 0; i < 300000; ++i) {
    // Drawing the exponent evenly, rather than the value, gives each power of ten about the same
    // share; otherwise nearly all values would be huge.
    double v = std::pow(10.0, exponent(rng)) * (rng() % 2 ? 1 : -1);
    if (i % 3 == 0) v = std::round(v * 1e6) / 1e6;           // coordinates and the like
    if (i % 3 == 1) v = std::nextafter(std::round(v), 0.0);  // just below an integer
    // Rounding can give zero, and the reference knows no exponent form, so only values in the
    // plain range are kept.
    if (std::fabs(v) >= 1e-6 && std::fabs(v) < 1e21) values.push_back(v);
  }
  for (double v : values) {
    std::string out;
    json::AppendDouble(&out, v);
    ASSERT_EQ(out, PlainFromScientific(v)) << std::hexfloat << v;
  }
}

}  // namespace

namespace {

// The plain numbers that the short-decimal path writes, at its bounds: every count of
// fractional digits it takes, trailing zeros, the largest integer part, and values that
// need more digits than it keeps (written by the general path). to_chars's shortest fixed
// form is the text of every plain number.
TEST(JsonWriter, PlainNumbersAtTheBoundsOfTheShortForm) {
  const std::vector<std::pair<double, std::string>> cases = {
      {1e-6, "0.000001"},
      {0.00000123, "0.00000123"},
      {0.123456789012345, "0.123456789012345"},    // 15 fractional digits
      {0.1234567890123456, "0.1234567890123456"},  // 16: the general path
      {0.30000000000000004, "0.30000000000000004"},
      {0.5, "0.5"},
      {-0.5, "-0.5"},
      {1, "1"},
      {100, "100"},
      {10000, "10000"},  // more zeros than fractional digits kept
      {300000000, "300000000"},
      {1e14, "100000000000000"},
      {120000.5, "120000.5"},
      {1200.5, "1200.5"},
      {-87.5, "-87.5"},
      {31.230416, "31.230416"},
      {121.473701, "121.473701"},
      {999999.9999999999, "999999.9999999999"},
      {123456789012345, "123456789012345"},
      {999999999999999.9, "999999999999999.9"},  // below 1e15, not an integer
      {0.1 + 0.7, "0.7999999999999999"},
      {std::nextafter(2.5, 3.0), "2.5000000000000004"},
  };
  for (const auto& [value, want] : cases) {
    std::string out;
    json::AppendDouble(&out, value);
    EXPECT_EQ(out, want) << std::hexfloat << value;
  }
  // Values with k fractional digits for every k, and their neighbours, at every scale of
  // the plain range.
  std::mt19937_64 rng(5);
  for (int i = 0; i < 200000; ++i) {
    const int int_digits = static_cast<int>(rng() % 16);
    const int k = static_cast<int>(rng() % 18);
    // The product is a fraction below 1 scaled by 10^int_digits: with int_digits 2 the values run
    // from 0 to about 100. The next step rounds them to k fractional digits.
    double v =
        static_cast<double>(rng() % 1000000000000000000ULL) * std::pow(10.0, -18 + int_digits);
    v = std::round(v * std::pow(10.0, k)) / std::pow(10.0, k);
    if (i % 4 == 1) v = std::nextafter(v, 0.0);
    if (i % 4 == 2) v = -v;
    // Drops zero, values the writer would give an exponent, and those that rounding took up to
    // 1e15. The bounds are tested again here because the steps above can move a value across them.
    if (!(std::fabs(v) >= 1e-6 && std::fabs(v) < 1e15)) continue;
    char buf[64];
    const std::string want(buf,
                           std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed).ptr);
    std::string out;
    json::AppendDouble(&out, v);
    ASSERT_EQ(out, want) << std::hexfloat << v;
  }
}

// The quoting byte by byte, as a reference: each character decoded strictly and escaped by
// the service's rules.
std::string QuotedReference(std::string_view s) {
  std::string out = "\"";
  // The header has no increment: each branch moves i itself, by one for ASCII or a bad byte and by
  // n for a valid sequence.
  for (size_t i = 0; i < s.size();) {
    // Reads as unsigned, since a plain char may be negative and would then fail the range tests.
    // It does not check bounds; the caller must.
    const auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
    const unsigned char c = b(0);
    if (c < 0x80) {
      if (c == '"' || c == '\\') {
        out += '\\';
        out += static_cast<char>(c);
      } else if (c == '\n') {
        out += "\\n";
      } else if (c == '\r') {
        out += "\\r";
      } else if (c == '\t') {
        out += "\\t";
      } else if (c < 0x20 || c == '<' || c == '>' || c == '&') {
        char esc[8];
        std::snprintf(esc, sizeof esc, "\\u%04x", c);
        out += esc;
      } else {
        out += static_cast<char>(c);
      }
      ++i;
      continue;
    }
    // C0 and C1 could only start overlong forms, and F5 and above would pass U+10FFFF. These and
    // lone continuation bytes get length 0, which marks a bad byte.
    size_t n = c >= 0xC2 && c <= 0xDF   ? 2
               : c >= 0xE0 && c <= 0xEF ? 3
               : c >= 0xF0 && c <= 0xF4 ? 4
                                        : 0;
    // The mask strips the length bits from the first byte. When n is 0 the value is not used.
    uint32_t cp = n == 2 ? c & 0x1F : n == 3 ? c & 0x0F : c & 0x07;
    for (size_t k = 1; k < n; ++k) {
      // The size test must come first, as b(k) would otherwise read past the end of a sequence cut
      // short.
      if (i + k >= s.size() || (b(k) & 0xC0) != 0x80) {
        n = 0;
        break;
      }
      // Six bits per continuation byte: E2 80 A8 goes 0x2, 0x80, 0x2028.
      cp = cp << 6 | (b(k) & 0x3F);
    }
    // Rejects well-shaped sequences with a forbidden value: E0 9F BF decodes to 0x7FF, which is
    // overlong in three bytes, and F4 90 80 80 to 0x110000. Two-byte forms need no test because C2
    // already starts at U+0080.
    if ((n == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
        (n == 4 && (cp < 0x10000 || cp > 0x10FFFF))) {
      n = 0;
    }
    if (n == 0) {
      // Only the first byte is consumed, so the bytes after it are examined again and may start a
      // valid character.
      out += "\\ufffd";
      ++i;
    } else if (cp == 0x2028 || cp == 0x2029) {
      out += cp == 0x2028 ? "\\u2028" : "\\u2029";
      i += n;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out + "\"";
}

// Texts made of the bytes where the quoting decides something: escapes, the first bytes of
// each sequence length and their special cases, continuation bytes at their range limits.
TEST(JsonWriter, QuotingAgreesWithTheReferenceOnMixedBytes) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "\"\""},
      {"页面—“引号”", "\"页面—“引号”\""},  // E2 80 94, E2 80 9C: written as they are
      {"\xe2\x80", R"("\ufffd\ufffd")"},   // E2 cut short at the end
      {"中\xe2\x80\xa8", "\"中\\u2028\""},
      {"\xe0\xa0\x80\xef\xbf\xbf", "\"\xe0\xa0\x80\xef\xbf\xbf\""},  // U+0800 and U+FFFF
      {"\xe0\x9f\xbf", R"("\ufffd\ufffd\ufffd")"},                   // overlong
      {"\xf4\x8f\xbf\xbf\xf4\x90\x80\x80", "\"\xf4\x8f\xbf\xbf\\ufffd\\ufffd\\ufffd\\ufffd\""},
      {"上海市<黄浦区>", R"("上海市\u003c黄浦区\u003e")"},
      {"\xc2\xa9\"", "\"\xc2\xa9\\\"\""},
  };
  // Both the writer and the reference must match the literal text, so that the random comparison
  // below rests on a checked reference.
  for (const auto& [text, want] : cases) {
    std::string out;
    json::AppendQuoted(&out, text);
    EXPECT_EQ(out, want) << text;
    EXPECT_EQ(QuotedReference(text), want) << "the reference itself: " << text;
  }
  const unsigned char alphabet[] = {'a',  ' ',  '"',  '\\', '<',  '&',  '\n', 0x01, 0x7f, 0x80,
                                    0x9f, 0xa0, 0xa8, 0xa9, 0xbf, 0xc0, 0xc2, 0xdf, 0xe0, 0xe2,
                                    0xe4, 0xed, 0xef, 0xf0, 0xf4, 0x8f, 0x90, 0xf5, 0xff, 0xb8};
  std::mt19937_64 rng(3);
  for (int i = 0; i < 100000; ++i) {
    std::string text;
    const size_t size = rng() % 12;
    for (size_t k = 0; k < size; ++k) text += static_cast<char>(alphabet[rng() % sizeof alphabet]);
    // The existing text must survive: the quoting appends to the string and does not replace it.
    std::string out = "prefix";
    json::AppendQuoted(&out, text);
    ASSERT_EQ(out, "prefix" + QuotedReference(text)) << testing::PrintToString(text);
  }
  // A long text with escapes throughout: the answer grows while it is written.
  std::string long_text;
  for (int i = 0; i < 3000; ++i) long_text += i % 7 ? "南京东路" : "<\x01\xff>";
  std::string out;
  json::AppendQuoted(&out, long_text);
  EXPECT_EQ(out, QuotedReference(long_text));
}

// A record whose first member may be left out and whose key is longer than the padded copy.
struct OddRecord {
  std::string Note;
  double LongNamedMeasurement = 0;
  bool Flag = false;
  static std::span<const model::Field<OddRecord>> Fields() {
    // Static, because the returned span only points at the array and must stay valid after the
    // call. The array order is the output order, and the flag after each key says whether an empty
    // value is left out; only note has it set.
    static const std::array<model::Field<OddRecord>, 3> kFields{{
        {"Note", "note", true, &OddRecord::Note},
        {"LongNamedMeasurement", "aMemberKeyLongerThanThePaddedCopy", false,
         &OddRecord::LongNamedMeasurement},
        {"Flag", "flag", false, &OddRecord::Flag},
    }};
    return kFields;
  }
};

TEST(JsonWriter, RecordsWithTheFirstMemberLeftOutAndLongKeys) {
  // Writes the record twice inside an array, which also checks the comma between records and that
  // the second starts with a clean member state. After an error the partial text is dropped and
  // the error text is returned instead.
  auto written = [](const OddRecord& r) {
    std::string out;
    json::Writer w(&out);
    w.BeginArray();
    util::Error err = json::WriteRecord(w, r);
    if (!err) err = json::WriteRecord(w, r);
    w.EndArray();
    return err ? err.Text() : out;
  };
  // With note left out, the long key becomes the first member and must have no comma before it.
  EXPECT_EQ(written({"", 2.5, true}), R"([{"aMemberKeyLongerThanThePaddedCopy":2.5,"flag":true},)"
                                      R"({"aMemberKeyLongerThanThePaddedCopy":2.5,"flag":true}])");
  // Neither -0 nor false is left out, as their members are not marked for it.
  EXPECT_EQ(written({"n", -0.0, false}),
            R"([{"note":"n","aMemberKeyLongerThanThePaddedCopy":-0,"flag":false},)"
            R"({"note":"n","aMemberKeyLongerThanThePaddedCopy":-0,"flag":false}])");
  EXPECT_EQ(written({"n", std::numeric_limits<double>::infinity(), false}),
            "json: unsupported value: +Inf");
}

}  // namespace
