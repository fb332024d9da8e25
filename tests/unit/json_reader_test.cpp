/*
 * Checks json::Read, which fills a record from a JSON body, and json::ArrayElements, which splits
 * a top-level array into raw texts. The tests separate three kinds of failure: a syntax error
 * anywhere leaves the record untouched, a value of the wrong kind is reported while the reading
 * goes on, and a bad time stops the reading where it stands. Error texts are compared in full, so
 * rewording a message in the reader breaks these tests. Most cases start from a fresh record,
 * since Read leaves members that the body does not name as they were.
 */
#include "http/json_reader.h"

#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "model/dto.h"
#include "model/location_record.h"

namespace {

using bottype::AddBotTypeDto;

// A record with values already set, so that a reader that stores too much shows.
AddBotTypeDto Filled() { return AddBotTypeDto{"before", true}; }

// Text that ends too early gives one common message, whatever was open at the time; a wrong
// character is named together with the place where it stood. In "01" the zero is already a whole
// number, so the 1 counts as text after the value. A byte order mark is not skipped: its first
// byte, EF, is reported as the character U+00EF, written in UTF-8 as C3 AF.
TEST(JsonReader, SyntaxErrorsStoreNothing) {
  struct {
    std::string body;
    std::string want;
  } cases[] = {
      {"", "unexpected end of JSON input"},
      {" \t\r\n", "unexpected end of JSON input"},
      {R"({"name":"x")", "unexpected end of JSON input"},
      {R"({"name":"x)", "unexpected end of JSON input"},
      {"[1,", "unexpected end of JSON input"},
      {"tru", "unexpected end of JSON input"},
      {"-", "unexpected end of JSON input"},
      {"1.", "unexpected end of JSON input"},
      {"1e+", "unexpected end of JSON input"},
      {"x", "invalid character 'x' looking for beginning of value"},
      {"'a'", "invalid character '\\'' looking for beginning of value"},
      {"\xef\xbb\xbf{}", "invalid character '\xc3\xaf' looking for beginning of value"},
      {"\x01", "invalid character '\\x01' looking for beginning of value"},
      {"[1,]", "invalid character ']' looking for beginning of value"},
      {R"({"name" "x"})", "invalid character '\"' after object key"},
      {R"({"name":"x"} {})", "invalid character '{' after top-level value"},
      {"01", "invalid character '1' after top-level value"},
      {R"({"name":"x",})", "invalid character '}' looking for beginning of object key string"},
      {"{1:2}", "invalid character '1' looking for beginning of object key string"},
      {R"({"name":"x" "active":true})", "invalid character '\"' after object key:value pair"},
      {"[1 2]", "invalid character '2' after array element"},
      {"{\"name\":\"a\nb\"}", "invalid character '\\n' in string literal"},
      {R"({"name":"\q"})", "invalid character 'q' in string escape code"},
      {R"({"name":"\u12G4"})", "invalid character 'G' in \\u hexadecimal character escape"},
      {"-x", "invalid character 'x' in numeric literal"},
      {"1.e5", "invalid character 'e' after decimal point in numeric literal"},
      {"1ex", "invalid character 'x' in exponent of numeric literal"},
      {"trux", "invalid character 'x' in literal true (expecting 'e')"},
      {"fals", "unexpected end of JSON input"},
      {"nul1", "invalid character '1' in literal null (expecting 'l')"},
      // A later member with a wrong value must not let the earlier ones be stored.
      {R"({"name":"after","active":false,})",
       "invalid character '}' looking for beginning of object key string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    // Both members hold values that differ from a default record, so clearing the record on an
    // error would be noticed as well as storing into it.
    AddBotTypeDto dto = Filled();
    util::Error err = json::Read(c.body, &dto);
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Text(), c.want);
    EXPECT_EQ(dto.Name, "before");
    EXPECT_TRUE(dto.Active);
  }
}

TEST(JsonReader, DeepNestingIsRefusedOrSkippedWithoutRecursion) {
  // These brackets are never closed, yet the answer is the depth error and not "unexpected end":
  // the limit is applied while scanning, before the end is reached. The third text below is
  // balanced and is refused all the same.
  const std::string too_deep_arrays(100000, '[');
  std::string too_deep_objects;
  for (int i = 0; i < 100000; ++i) too_deep_objects += R"({"a":)";
  AddBotTypeDto dto;
  EXPECT_EQ(json::Read(too_deep_arrays, &dto).Text(), "invalid character '[' exceeded max depth");
  EXPECT_EQ(json::Read(too_deep_objects, &dto).Text(), "invalid character '{' exceeded max depth");
  EXPECT_EQ(json::Read(std::string(100000, '[') + std::string(100000, ']'), &dto).Text(),
            "invalid character '[' exceeded max depth");

  // At the limit the document is valid; an unknown member holding it is skipped.
  const size_t n = json::kMaxDepth - 1;  // inside the record's own object
  // The innermost value is a string holding a bracket. Skipping the unknown member by counting
  // brackets alone would end one level too early; strings have to be stepped over whole. The name
  // after it shows that reading resumes at the right place.
  std::string deep_member =
      R"({"x":)" + std::string(n, '[') + R"("]")" + std::string(n, ']') + R"(,"name":"kept"})";
  // The second Read runs only if the assertion fails, to put the error text in the message.
  ASSERT_FALSE(json::Read(deep_member, &dto)) << json::Read(deep_member, &dto).Text();
  EXPECT_EQ(dto.Name, "kept");
  // n + 1 arrays and the enclosing object make kMaxDepth + 1 levels, one more than allowed.
  std::string one_too_deep = R"({"x":)" + std::string(n + 1, '[') + std::string(n + 1, ']') + "}";
  EXPECT_TRUE(json::Read(one_too_deep, &dto));
}

// A top-level null is valid input for a record and not a wrong kind, so there is no error and both
// members keep their values.
TEST(JsonReader, NullBodyStoresNothing) {
  for (std::string_view body : {"null", "  null\n"}) {
    AddBotTypeDto dto = Filled();
    EXPECT_FALSE(json::Read(body, &dto));
    EXPECT_EQ(dto.Name, "before");
    EXPECT_TRUE(dto.Active);
  }
}

// An exact key has no precedence over one that differs in case: each match writes the member, so
// the last in the body wins, as "b" does in {"nAmE":"a","name":"b"}. Null leaves a string member
// as it was. A key inside an unknown object does not count, nor does one that is merely similar,
// such as "nam".
TEST(JsonReader, KeysMatchExactlyThenWithoutCaseAndLaterValuesWin) {
  struct {
    std::string body;
    std::string name;
  } cases[] = {
      {R"({"name":"a"})", "a"},
      {R"({"NAME":"a"})", "a"},
      {R"({"Name":"a","unknown":{"name":"b"}})", "a"},
      {R"({"name":"a","NAME":"b"})", "b"},
      {R"({"nAmE":"a","name":"b"})", "b"},
      {R"({"name":"a","name":"b"})", "b"},
      {R"({"name":null})", "before"},
      {R"({"nam":"a","names":"b"})", "before"},
  };
  for (const auto& c : cases) {
    AddBotTypeDto dto = Filled();
    ASSERT_FALSE(json::Read(c.body, &dto)) << c.body;
    EXPECT_EQ(dto.Name, c.name) << c.body;
  }
  // The long s (U+017F) folds onto s, as in the case-insensitive match of the platform.
  model::LocationRecord rec;
  ASSERT_FALSE(json::Read("{\"\xc5\xbftreet\":\"x\",\"CITYCODE\":\"010\"}", &rec));
  EXPECT_EQ(rec.Street, "x");
  EXPECT_EQ(rec.CityCode, "010");
}

// The first wrong kind is the one reported: with both name and active wrong, the text speaks of
// name. The field is given by its declared key, so "NAME" in the body appears as name in the
// message. When the body itself is of the wrong kind there is no field to give, and the message
// says "Go value" instead.
TEST(JsonReader, WrongKindsNameKindRecordKeyAndTypeAndTheRestIsRead) {
  struct {
    std::string body;
    std::string want;
  } cases[] = {
      {R"({"active":"yes","name":"n"})",
       "json: cannot unmarshal string into Go struct field AddBotTypeDto.active of type bool"},
      {R"({"name":1,"active":"x"})",
       "json: cannot unmarshal number into Go struct field AddBotTypeDto.name of type string"},
      {R"({"NAME":{"a":[1]}})",
       "json: cannot unmarshal object into Go struct field AddBotTypeDto.name of type string"},
      {R"({"active":[true]})",
       "json: cannot unmarshal array into Go struct field AddBotTypeDto.active of type bool"},
      {"[]", "json: cannot unmarshal array into Go value of type AddBotTypeDto"},
      {R"("x")", "json: cannot unmarshal string into Go value of type AddBotTypeDto"},
  };
  for (const auto& c : cases) {
    AddBotTypeDto dto;
    util::Error err = json::Read(c.body, &dto);
    EXPECT_EQ(err.Text(), c.want) << c.body;
  }
  // Unlike after a syntax error, the record is partly filled here although Read returns an error,
  // so a caller must check the error before using it.
  AddBotTypeDto dto;
  EXPECT_TRUE(json::Read(R"({"active":"yes","name":"n"})", &dto));
  EXPECT_EQ(dto.Name, "n") << "members after a wrong kind are still read";

  // A number that does not fit its member is quoted in the message, while a value of another kind
  // is not. An integer member takes plain digits only: 1e2 is refused although it equals 100.
  // 9223372036854775808 is one above the largest int64, and 1e400 is beyond the range of a double.
  struct {
    std::string body;
    std::string want;
  } numbers[] = {
      {R"({"locationType":1.5})",
       "json: cannot unmarshal number 1.5 into Go struct field LocationRecord.locationType of "
       "type int64"},
      {R"({"locationType":1e2})",
       "json: cannot unmarshal number 1e2 into Go struct field LocationRecord.locationType of "
       "type int64"},
      {R"({"locationType":9223372036854775808})",
       "json: cannot unmarshal number 9223372036854775808 into Go struct field "
       "LocationRecord.locationType of type int64"},
      {R"({"latitude":1e400})",
       "json: cannot unmarshal number 1e400 into Go struct field LocationRecord.latitude of type "
       "float64"},
      {R"({"latitude":"1"})",
       "json: cannot unmarshal string into Go struct field LocationRecord.latitude of type "
       "float64"},
  };
  for (const auto& c : numbers) {
    model::LocationRecord rec;
    EXPECT_EQ(json::Read(c.body, &rec).Text(), c.want) << c.body;
  }
}

TEST(JsonReader, NumbersReadExactly) {
  model::LocationRecord rec;
  // These are limits that must still be accepted: the smallest int64, the smallest positive double
  // (5e-324) and the largest finite one. 1e-400 is too small for a double and becomes zero without
  // an error, whereas 1e400 above is refused.
  ASSERT_FALSE(json::Read(R"({"locationType":-9223372036854775808,"latitude":0.1,)"
                          R"("longitude":-0,"accuracy":1e-400,"altitude":5e-324,)"
                          R"("bearing":1.7976931348623157e308,"speed":-0.0})",
                          &rec));
  EXPECT_EQ(rec.LocationType, INT64_MIN);
  // The comparison is exact on purpose: the reader has to give the same double as the compiler
  // does for 0.1.
  EXPECT_EQ(rec.Latitude, 0.1);
  // Zero and minus zero compare equal, so the sign is tested by itself. "-0" must not pass through
  // an integer, which would lose it.
  EXPECT_TRUE(std::signbit(rec.Longitude));
  EXPECT_EQ(rec.Accuracy, 0.0);
  EXPECT_EQ(rec.Altitude, 5e-324);
  EXPECT_EQ(rec.Bearing, 1.7976931348623157e308);
}

TEST(JsonReader, StringsResolveEscapesAndReplaceInvalidUtf8) {
  struct {
    std::string body;
    std::string want;
  } cases[] = {
      {R"({"name":"a\"\\\/\b\f\n\r\t"})", "a\"\\/\b\f\n\r\t"},
      {R"({"name":"\u00e9\u4e2d\ud83d\ude00"})", "\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80"},
      {"{\"name\":\"\xe4\xb8\xad\xf0\x9f\x98\x80\"}", "\xe4\xb8\xad\xf0\x9f\x98\x80"},
      {R"({"name":"\ud800x"})", "\xef\xbf\xbdx"},
      {R"({"name":"\udc00\udc00"})", "\xef\xbf\xbd\xef\xbf\xbd"},
      {R"({"name":"\udc00\ud800\u0041"})",
       "\xef\xbf\xbd\xef\xbf\xbd"
       "A"},
      {"{\"name\":\"a\xffz\"}", "a\xef\xbf\xbdz"},
      {"{\"name\":\"\xc0\x80\"}", "\xef\xbf\xbd\xef\xbf\xbd"},                  // overlong
      {"{\"name\":\"\xed\xa0\x80\"}", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // surrogate
      {"{\"name\":\"\xe4\xb8\"}", "\xef\xbf\xbd\xef\xbf\xbd"},                  // cut short
      {"{\"na\xffme\":\"k\"}", "before"},  // the key is read with U+FFFD and matches nothing
  };
  for (const auto& c : cases) {
    AddBotTypeDto dto = Filled();
    ASSERT_FALSE(json::Read(c.body, &dto)) << c.body;
    EXPECT_EQ(dto.Name, c.want) << c.body;
  }
}

TEST(JsonReader, TimeMembersReadTheirRawBytes) {
  model::LocationRecord rec;
  ASSERT_FALSE(json::Read(R"({"callbackTime":"2023-01-05 09:03:07","id":"1"})", &rec));
  EXPECT_EQ(rec.CallbackTime.String(), "2023-01-05 09:03:07");
  // Kept for comparison: null must leave the time from the first Read in place, in the same
  // record.
  const util::Time set = rec.CallbackTime;
  ASSERT_FALSE(json::Read(R"({"callbackTime":null})", &rec));
  EXPECT_EQ(rec.CallbackTime, set) << "null for a value member leaves it unchanged";

  struct {
    std::string body;
    std::string want;
  } cases[] = {
      {R"({"locationTime":"2023-01-05\u002009:03:07"})",
       R"(parsing time "\"2023-01-05\\u002009:03:07\"" as "\"2006-01-02 15:04:05\"": cannot parse "\\u002009:03:07\"" as " ")"},
      {R"({"locationTime": 5 })",
       R"(parsing time "5" as "\"2006-01-02 15:04:05\"": cannot parse "5" as "\"")"},
      {R"({"locationTime":{"a" : [1]}})",
       R"(parsing time "{\"a\" : [1]}" as "\"2006-01-02 15:04:05\"": cannot parse "{\"a\" : [1]}" as "\"")"},
      // The Time error stops the reading and wins over an earlier wrong kind.
      {R"({"locationType":"x","locationTime":"2023-02-29 00:00:00","id":"late"})",
       R"(parsing time "\"2023-02-29 00:00:00\"": day out of range)"},
  };
  for (const auto& c : cases) {
    model::LocationRecord r;
    EXPECT_EQ(json::Read(c.body, &r).Text(), c.want) << c.body;
    // The last case is the one with an id. Its locationType is wrong as well, but that earlier
    // error gives way to the time error, and the id after it is not read.
    EXPECT_EQ(r.Id, "") << "reading stops at the Time error: " << c.body;
  }
}

// For an optional bound, null means absent and even clears a value given earlier in the same body.
// The plain time member in the test before keeps its value on null.
TEST(JsonReader, OptionalBoundsTakeNullAsAbsent) {
  struct {
    std::string body;
    bool has_start;
  } cases[] = {
      {R"({"startTime":null})", false},
      {R"({"startTime":"2023-01-05 09:03:07","startTime":null})", false},
      {R"({"STARTTIME":"2023-01-05 09:03:07"})", true},
      {R"({"endTime":"2023-01-05 09:03:07"})", false},
  };
  for (const auto& c : cases) {
    dto::GetDto q;
    ASSERT_FALSE(json::Read(c.body, &q)) << c.body;
    EXPECT_EQ(q.StartTime.has_value(), c.has_start) << c.body;
    if (c.has_start) {
      EXPECT_EQ(q.StartTime->String(), "2023-01-05 09:03:07");
    }
  }
  // A separate check that endTime fills its own member; the cases above look at the start alone.
  dto::GetDto q;
  ASSERT_FALSE(json::Read(R"({"endTime":"2023-01-05 09:03:07"})", &q));
  ASSERT_TRUE(q.EndTime.has_value());
  EXPECT_EQ(q.EndTime->String(), "2023-01-05 09:03:07");
}

}  // namespace

namespace {

TEST(JsonReader, ArrayElementsAreTheRawTextsOfTheTopLevelArray) {
  // The old entry shows that the list is replaced and not added to.
  std::vector<std::string_view> elements{"stale"};
  bool is_array = false;
  // Commas and brackets inside a string or a nested value do not split, so "x,]" is one element,
  // and the blanks around elements are dropped. Strings keep their quotes, which lets each text be
  // parsed again as JSON. The elements are views that own nothing; the literal passed here lasts
  // for the whole program.
  ASSERT_FALSE(json::ArrayElements(R"( [ {"a":[1,2]} , "x,]" ,null,-1.5e3,[]] )", &elements,
                                   &is_array));
  EXPECT_TRUE(is_array);
  EXPECT_EQ(elements, (std::vector<std::string_view>{R"({"a":[1,2]})", R"("x,]")", "null",
                                                     "-1.5e3", "[]"}));
  // The vector still holds five elements from the call before, so an empty array has to clear it.
  ASSERT_FALSE(json::ArrayElements("[]", &elements, &is_array));
  EXPECT_TRUE(is_array);
  EXPECT_TRUE(elements.empty());
  // Valid JSON that is no array is not an error; the flag is how the caller tells the two apart.
  ASSERT_FALSE(json::ArrayElements(R"({"a":1})", &elements, &is_array));
  EXPECT_FALSE(is_array);
  EXPECT_EQ(json::ArrayElements("[1,", &elements, &is_array).Text(),
            "unexpected end of JSON input");
  EXPECT_FALSE(is_array);
}

}  // namespace
