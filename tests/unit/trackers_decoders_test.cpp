// The tracker apps' decoders as pure functions: each protocol's documented example payload
// read into the right members, units, time (in the service's zone) and device; the ISO
// 8601 forms; and a table of bad input, each refused with 400 and a text naming the member.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <absl/time/civil_time.h>

#include <string>

#include "trackers/decoders.h"
#include "trackers/time_forms.h"

namespace {

using trackers::Reports;

// The time the fixtures' requests arrive: 2024-06-01 00:00:00 UTC.
const absl::Time kReceived =
    absl::FromCivil(absl::CivilSecond(2024, 6, 1, 0, 0, 0), absl::UTCTimeZone());

// From the OwnTracks booklet, JSON page, _type=location (its placeholders x.xxxxxx,
// y.yyyyyy, nnn and sssss given values).
constexpr std::string_view kOwnTracksBooklet = R"({
    "_type" : "location",
    "acc"   : 75,
    "alt"   : 13,
    "batt"  : 90,
    "cog"   : 270,
    "desc"  : "home",
    "event" : "enter",
    "lat"   : 52.517037,
    "lon"   : 13.388860,
    "rad"   : 100,
    "t"     : "u",
    "tid"   : "YY",
    "tst"   : 1376715317,
    "vac"   : 10,
    "vel"   : 54,
    "p"     : 101,
    "conn" : "w"
})";

// From Traccar's OsmAnd protocol page, the "simple GPS location message" (its {0}..{5}
// placeholders given values).
constexpr std::string_view kOsmAndQuery =
    "id=123456&lat=52.517037&lon=13.388860&timestamp=1376715317&hdop=1.5&altitude=34&speed=10";

// From Traccar's OsmAnd protocol page, the JSON format of Traccar Client 9 (its // comments
// removed, which JSON does not allow).
constexpr std::string_view kTraccarJson = R"({
  "location": {
    "timestamp": "2000-01-01T00:00:00.000Z",
    "coords": {
      "latitude": 0.0,
      "longitude": 0.0,
      "accuracy": 0,
      "speed": 0,
      "heading": 0,
      "altitude": 0
    },
    "is_moving": false,
    "odometer": 0,
    "event": "motionchange",
    "battery": {
      "level": 1,
      "is_charging": false
    },
    "activity": {
      "type": "still"
    },
    "extras": {}
  },
  "device_id": "48241179"
})";

// From Overland's README (Overland-iOS, "API"), the example request body.
constexpr std::string_view kOverlandReadme = R"({
  "locations": [
    {
      "type": "Feature",
      "geometry": {
        "type": "Point",
        "coordinates": [
          -122.030581,
          37.3318
        ]
      },
      "properties": {
        "timestamp": "2015-10-01T08:00:00-0700",
        "altitude": 0,
        "speed": 4,
        "horizontal_accuracy": 30,
        "vertical_accuracy": -1,
        "motion": ["driving","stationary"],
        "pauses": false,
        "activity": "other_navigation",
        "desired_accuracy": 100,
        "deferred": 1000,
        "significant_change": "disabled",
        "locations_in_payload": 1,
        "battery_state": "charging",
        "battery_level": 0.89,
        "device_id": "",
        "wifi": ""
      }
    }
  ]
})";

// Splits a query into name and value pairs, keeping their order and any repeats, so "id=a&id=b"
// gives two id entries and the decoder can see the duplicate. Nothing is percent-decoded: test
// queries hold spaces and control bytes as they are.
trackers::Params ParamsOf(std::string_view query) {
  trackers::Params params;
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    // Without the npos test the last pair would never be consumed: npos + 1 wraps to 0, substr(0)
    // returns the whole query again and the loop would not end.
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    size_t eq = pair.find('=');
    // Only the first '=' splits, so a value may contain more of them. A pair without one becomes a
    // name with an empty value, because substr(0, npos) takes all of it.
    params.emplace_back(std::string(pair.substr(0, eq)),
                        eq == std::string_view::npos ? "" : std::string(pair.substr(eq + 1)));
  }
  return params;
}

TEST(TrackerExamples, OwnTracksBookletLocation) {
  trackers::OwnTracksRequest request;
  request.body = kOwnTracksBooklet;
  Reports out;
  // The decoder reports success as an Error that tests false, and hands its results back through
  // out.
  ASSERT_FALSE(trackers::DecodeOwnTracks(request, kReceived, &out));
  ASSERT_EQ(out.size(), 1u);
  const model::LocationRecord& r = out[0].record;
  EXPECT_DOUBLE_EQ(r.Latitude, 52.517037);
  EXPECT_DOUBLE_EQ(r.Longitude, 13.388860);
  EXPECT_DOUBLE_EQ(r.Accuracy, 75);
  EXPECT_DOUBLE_EQ(r.Altitude, 13);
  EXPECT_DOUBLE_EQ(r.Bearing, 270);
  // vel comes in km/h and the record holds m/s: 54 / 3.6 = 15.
  EXPECT_DOUBLE_EQ(r.Speed, 15);  // 54 km/h
  // 1376715317 is 2013-08-17 04:55:17 UTC.
  EXPECT_EQ(r.LocationTime.String(), "2013-08-17 12:55:17");
  EXPECT_TRUE(r.LocationTime.InShanghai());
  // The request carries nothing but a body and the body has no topic, so the device falls back to
  // tid.
  EXPECT_EQ(out[0].device, "YY");
}

// The rows walk down the order of precedence: the limit pair, the query pair, the Basic user with
// the limit device, the topic, then tid. Rows leave lower sources filled in, so a wrong order
// would show up as another row's name. In "then the topic" a user stands alone in both the limit
// and the query fields, and neither is used without its device.
TEST(TrackerExamples, OwnTracksDeviceComesFromTheFirstSourceThatIsThere) {
  struct Case {
    const char* name;
    std::string_view limit_user, limit_device;
    const char* query_user;
    const char* query_device;
    const char* basic_user;
    // The device is taken from the second and third parts of the topic: "owntracks/tu/td/event"
    // gives "tu/td", and what follows is dropped.
    const char* topic;  // added to the body when not null
    const char* device;
  } cases[] = {
      {"headers first", "jane", "phone", "u", "d", "b", "owntracks/t/u", "jane/phone"},
      {"then u and d", "", "phone", "ju", "jd", "b", "owntracks/t/u", "ju/jd"},
      {"then Basic user with X-Limit-D", "", "phone", "", "", "bob", "owntracks/t/u", "bob/phone"},
      {"then the topic", "jane", "", "ju", "", "", "owntracks/tu/td", "tu/td"},
      {"a sub-topic after the device", "", "", "", "", "", "owntracks/tu/td/event", "tu/td"},
      {"then tid", "", "", "", "", "", nullptr, "YY"},
  };
  for (const Case& c : cases) {
    std::string body = std::string(kOwnTracksBooklet);
    // Position 1 is just after the opening brace, so topic becomes the first member and its
    // trailing comma joins it to the rest of the fixture.
    if (c.topic) body.insert(1, fmt::format(R"("topic":"{}",)", c.topic));
    // Filled by position, so this list must follow the order in which OwnTracksRequest declares
    // its members. Several neighbours are text of the same kind, and a swap would compile.
    trackers::OwnTracksRequest request{body,         c.limit_user,   c.limit_device,
                                       c.query_user, c.query_device, c.basic_user};
    Reports out;
    ASSERT_FALSE(trackers::DecodeOwnTracks(request, kReceived, &out)) << c.name;
    ASSERT_EQ(out.size(), 1u) << c.name;
    EXPECT_EQ(out[0].device, c.device) << c.name;
  }
}

TEST(TrackerExamples, OwnTracksBodiesThatAreAcceptedButNotReports) {
  // Success and "there is a report" are separate answers: these bodies give no error and leave out
  // empty, so a caller must look at out before using out[0]. The transition has no lat, lon or tst
  // and still passes, so those members are demanded only of a location.
  for (std::string_view body : {std::string_view(""), std::string_view(" \n"),
                                std::string_view(R"({"_type":"transition","event":"leave"})"),
                                std::string_view(R"({"_type":"lwt","tst":1376715317})")}) {
    trackers::OwnTracksRequest request;
    request.body = body;
    Reports out;
    EXPECT_FALSE(trackers::DecodeOwnTracks(request, kReceived, &out)) << body;
    EXPECT_TRUE(out.empty()) << body;
  }
}

TEST(TrackerExamples, OsmAndQueryReadsSpeedInKnots) {
  Reports out;
  ASSERT_FALSE(trackers::DecodeOsmAndParams(ParamsOf(kOsmAndQuery), kReceived, &out));
  ASSERT_EQ(out.size(), 1u);
  const model::LocationRecord& r = out[0].record;
  EXPECT_EQ(out[0].device, "123456");
  EXPECT_DOUBLE_EQ(r.Latitude, 52.517037);
  EXPECT_DOUBLE_EQ(r.Longitude, 13.388860);
  EXPECT_DOUBLE_EQ(r.Altitude, 34);
  // A knot is 1852 m per hour, so 10 knots are 18520 / 3600 = 5.144444 m/s. The expected number is
  // itself rounded, hence NEAR with a tolerance and not DOUBLE_EQ.
  EXPECT_NEAR(r.Speed, 5.144444, 1e-6);  // 10 knots
  EXPECT_EQ(r.LocationTime.String(), "2013-08-17 12:55:17");
}

// The position comes as lat and lon or as one "location=LAT,LON"; the time as seconds,
// milliseconds or text, and text without a zone is UTC. Thus 1376715317000 and 04:55:17 both show
// as 12:55:17 in the service's zone. When bearing and heading are both sent, bearing wins: 45, not
// 90. A repeated parameter that the decoder does not use, such as extra, is let through, while a
// repeated id or lat is refused in the table of bad input.
TEST(TrackerExamples, OsmAndParameterForms) {
  struct Case {
    const char* query;
    const char* time;
    double lat, lon, bearing;
    const char* device;
  } cases[] = {
      {"deviceid=d1&location=31.2,121.5&timestamp=1376715317000", "2013-08-17 12:55:17", 31.2,
       121.5, 0, "d1"},
      {"id=d2&lat=1&lon=2&timestamp=2013-08-17T04:55:17Z&heading=90", "2013-08-17 12:55:17", 1, 2,
       90, "d2"},
      {"id=d3&lat=1&lon=2&timestamp=2013-08-17 04:55:17&bearing=45&heading=90",
       "2013-08-17 12:55:17", 1, 2, 45, "d3"},
      // Without a timestamp the report takes the time it arrived.
      {"id=d4&lat=1&lon=2&extra=1&extra=2", "2024-06-01 08:00:00", 1, 2, 0, "d4"},
  };
  for (const Case& c : cases) {
    Reports out;
    // Kept in a variable so that a failing row can print the decoder's own text beside the query.
    util::Error err = trackers::DecodeOsmAndParams(ParamsOf(c.query), kReceived, &out);
    ASSERT_FALSE(err) << c.query << ": " << err.Text();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].record.LocationTime.String(), c.time) << c.query;
    EXPECT_DOUBLE_EQ(out[0].record.Latitude, c.lat) << c.query;
    EXPECT_DOUBLE_EQ(out[0].record.Longitude, c.lon) << c.query;
    EXPECT_DOUBLE_EQ(out[0].record.Bearing, c.bearing) << c.query;
    EXPECT_EQ(out[0].device, c.device) << c.query;
  }
}

TEST(TrackerExamples, TraccarClientJson) {
  Reports out;
  ASSERT_FALSE(trackers::DecodeTraccarJson(kTraccarJson, kReceived, &out));
  // A location that is a plain object gives one report. Its position 0,0 is a valid one and must
  // not be taken for a missing position.
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].device, "48241179");
  EXPECT_EQ(out[0].record.LocationTime.String(), "2000-01-01 08:00:00");

  // location as an array is a batch; speed is m/s as sent.
  const std::string batch = R"({"device_id":"p1","location":[
      {"timestamp":"2024-05-01T10:00:00Z","coords":{"latitude":31.2,"longitude":121.5,"speed":3.5,"heading":180,"accuracy":8,"altitude":12}},
      {"timestamp":"2024-05-01T10:00:05.250+08:00","coords":{"latitude":31.3,"longitude":121.6}}]})";
  // Emptied first, so that the sizes and indexes checked next belong to the batch alone.
  out.clear();
  ASSERT_FALSE(trackers::DecodeTraccarJson(batch, kReceived, &out));
  ASSERT_EQ(out.size(), 2u);
  EXPECT_DOUBLE_EQ(out[0].record.Speed, 3.5);
  EXPECT_DOUBLE_EQ(out[0].record.Bearing, 180);
  EXPECT_DOUBLE_EQ(out[0].record.Accuracy, 8);
  EXPECT_DOUBLE_EQ(out[0].record.Altitude, 12);
  EXPECT_EQ(out[0].record.LocationTime.String(), "2024-05-01 18:00:00");
  // The offset in the text is +08:00, the service's own, so the hour stays 10, while the Z time
  // before it moves from 10:00 to 18:00. The .250 is not printed.
  EXPECT_EQ(out[1].record.LocationTime.String(), "2024-05-01 10:00:05");
  // device_id stands once beside the array and is given to the reports made from it, here checked
  // on the second.
  EXPECT_EQ(out[1].device, "p1");
}

TEST(TrackerExamples, OverlandReadme) {
  Reports out;
  ASSERT_FALSE(trackers::DecodeOverland(kOverlandReadme, kReceived, &out));
  ASSERT_EQ(out.size(), 1u);
  const model::LocationRecord& r = out[0].record;
  // The coordinates array has longitude first, as GeoJSON orders it. Read the other way round,
  // -122.030581 would be a latitude beyond -90.
  EXPECT_DOUBLE_EQ(r.Longitude, -122.030581);
  EXPECT_DOUBLE_EQ(r.Latitude, 37.3318);
  EXPECT_DOUBLE_EQ(r.Speed, 4);
  EXPECT_DOUBLE_EQ(r.Accuracy, 30);
  EXPECT_DOUBLE_EQ(r.Altitude, 0);
  // 08:00 at -07:00 is 15:00 UTC, 23:00 in the service's zone.
  EXPECT_EQ(r.LocationTime.String(), "2015-10-01 23:00:00");
  // An empty device_id is no error here and leaves the device empty, whereas the OsmAnd and
  // Traccar decoders refuse a request without an id.
  EXPECT_EQ(out[0].device, "");

  // course as bearing, the device per feature or beside the batch, -1 as unknown.
  const std::string body =
      R"({"device_id":"batch-dev","current":{"x":1},"trip":{"y":2},"locations":[
    {"type":"Feature","geometry":{"type":"Point","coordinates":[121.5,31.2]},
     "properties":{"timestamp":"2024-05-01T10:00:00Z","course":90.5,"speed":-1,"device_id":"own"}},
    {"type":"Feature","geometry":{"type":"Point","coordinates":[121.6,31.3,7]},
     "properties":{"timestamp":"2024-05-01T10:01:00Z","course":-1,"horizontal_accuracy":-1}}]})";
  out.clear();
  ASSERT_FALSE(trackers::DecodeOverland(body, kReceived, &out));
  ASSERT_EQ(out.size(), 2u);
  EXPECT_DOUBLE_EQ(out[0].record.Bearing, 90.5);
  // A speed of -1 means unknown and is stored as 0, so a record cannot tell an unknown speed from
  // standing still. The course and accuracy of the second feature are treated the same way.
  EXPECT_DOUBLE_EQ(out[0].record.Speed, 0);
  // The feature's own device_id goes before the one beside the batch; the second feature has none
  // and takes "batch-dev". Its third coordinate, 7, does not get it refused.
  EXPECT_EQ(out[0].device, "own");
  EXPECT_EQ(out[1].device, "batch-dev");
  EXPECT_DOUBLE_EQ(out[1].record.Bearing, 0);
  EXPECT_DOUBLE_EQ(out[1].record.Accuracy, 0);
}

TEST(TrackerTimes, Iso8601Forms) {
  // The accepted texts below are this instant or a fraction of a second after it. Offsets are
  // subtracted: 18:00 at +08:00, 03:00 at -0700 and 12:00 at +02 are all 10:00 UTC, and a text
  // without a zone is read as UTC. An offset hour needs two digits, so "+8" is refused.
  const absl::Time base =
      absl::FromCivil(absl::CivilSecond(2024, 5, 1, 10, 0, 0), absl::UTCTimeZone());
  struct Case {
    const char* text;
    absl::Duration after_base;  // absl::InfiniteDuration(): refused
  } cases[] = {
      {"2024-05-01T10:00:00Z", absl::ZeroDuration()},
      {"2024-05-01T10:00:00", absl::ZeroDuration()},
      {"2024-05-01 10:00:00", absl::ZeroDuration()},
      {"2024-05-01T10:00Z", absl::ZeroDuration()},
      {"2024-05-01T10:00:00.5Z", absl::Milliseconds(500)},
      {"2024-05-01T10:00:00,25Z", absl::Milliseconds(250)},
      {"2024-05-01T18:00:00+08:00", absl::ZeroDuration()},
      {"2024-05-01T03:00:00-0700", absl::ZeroDuration()},
      {"2024-05-01T12:00:00+02", absl::ZeroDuration()},
      {"2024-02-30T10:00:00Z", absl::InfiniteDuration()},
      {"2024-05-01T24:00:00Z", absl::InfiniteDuration()},
      {"2024-05-01", absl::InfiniteDuration()},
      {"2024-05-01T10:00:00Zjunk", absl::InfiniteDuration()},
      {"2024-05-01T10:00:00+8", absl::InfiniteDuration()},
      {"", absl::InfiniteDuration()},
  };
  for (const Case& c : cases) {
    std::optional<absl::Time> t = trackers::ParseIso8601(c.text);
    // The infinite duration is only a marker, so it has to be tested before any arithmetic on t,
    // which is empty for a refused text.
    if (c.after_base == absl::InfiniteDuration()) {
      EXPECT_FALSE(t.has_value()) << c.text;
    } else {
      // ASSERT, not EXPECT: the next line dereferences t, which is undefined when it holds
      // nothing.
      ASSERT_TRUE(t.has_value()) << c.text;
      EXPECT_EQ(*t - base, c.after_base) << c.text;
    }
  }
}

// Every refusal: status 400 and a text that names what was wrong.
struct BadCase {
  const char* name;
  // Chooses the decoder that DecodeBad hands the input to; for kOsmAnd the input is a query
  // string, for the others a JSON body.
  enum Kind { kOwnTracks, kOsmAnd, kTraccar, kOverland } kind;
  std::string input;
  // Text that must occur somewhere in the error message, usually the member at fault. A longer
  // path such as "locations[0].geometry" also pins the index that is reported.
  const char* names;
};

// Gives the four decoders one call shape, so that a single loop can run the whole table. All of
// them get the same arrival time.
util::Error DecodeBad(const BadCase& c, Reports* out) {
  switch (c.kind) {
    case BadCase::kOwnTracks: {
      // Only the body is set, so no header, query or Basic user takes part and a bad tid in the
      // body is really looked at.
      trackers::OwnTracksRequest request;
      request.body = c.input;
      return trackers::DecodeOwnTracks(request, kReceived, out);
    }
    case BadCase::kOsmAnd:
      return trackers::DecodeOsmAndParams(ParamsOf(c.input), kReceived, out);
    case BadCase::kTraccar:
      return trackers::DecodeTraccarJson(c.input, kReceived, out);
    case BadCase::kOverland:
      return trackers::DecodeOverland(c.input, kReceived, out);
  }
  // The four kinds return inside the switch; this gives the function a value on the path after it.
  // With no default label, a compiler can warn when a new kind is not handled.
  return {};
}

// Builds a valid body with n equal locations, so that only their number can be the reason for a
// refusal. With n = 0 it gives "location":[], which the table uses for the empty array.
std::string TraccarArray(size_t n) {
  std::string body = R"({"device_id":"p","location":[)";
  for (size_t i = 0; i < n; ++i) {
    // The comma goes before each element but the first, since JSON allows none after the last.
    if (i) body += ',';
    body += R"({"timestamp":"2024-05-01T10:00:00Z","coords":{"latitude":1,"longitude":2}})";
  }
  return body + "]}";
}

// The Overland counterpart of TraccarArray. Its coordinates are [2,1], longitude first, which is
// the same place as latitude 1 and longitude 2 there. It names no device, which this decoder
// accepts.
std::string OverlandArray(size_t n) {
  std::string body = R"({"locations":[)";
  for (size_t i = 0; i < n; ++i) {
    if (i) body += ',';
    body += R"({"type":"Feature","geometry":{"type":"Point","coordinates":[2,1]},)"
            R"("properties":{"timestamp":"2024-05-01T10:00:00Z"}})";
  }
  return body + "]}";
}

TEST(TrackerBadInput, RefusedWith400NamingTheMember) {
  // Left without its closing brace on purpose: a row adds the member under test and then closes
  // the object, as in loc + ,"acc":"75"}. The array row closes it too, so that input is valid JSON
  // and is refused for its shape, not its syntax.
  const std::string loc = R"({"_type":"location","lat":31.2,"lon":121.5,"tst":1376715317)";
  // A row should have one thing wrong, or the message may name another member. In the control
  // character rows a z follows the escape because a hex escape in C++ takes in every hex digit
  // after it: "\x01b" would be one character, not two. The fractional timestamp, 10012939581.8 s,
  // is about 1.0e19 ns, above the signed 64-bit limit of about 9.2e18.
  const BadCase cases[] = {
      {"truncated JSON", BadCase::kOwnTracks, R"({"_type":"location","lat":31.)", "JSON"},
      {"lat out of range", BadCase::kOwnTracks,
       R"({"_type":"location","lat":90.5,"lon":121.5,"tst":1376715317})", "lat"},
      {"lon out of range", BadCase::kOwnTracks,
       R"({"_type":"location","lat":31.2,"lon":-180.1,"tst":1376715317})", "lon"},
      {"tst 0", BadCase::kOwnTracks, R"({"_type":"location","lat":31.2,"lon":121.5,"tst":0})",
       "tst"},
      {"tst in the year 3000", BadCase::kOwnTracks,
       R"({"_type":"location","lat":31.2,"lon":121.5,"tst":32503680000})", "tst"},
      {"tst missing", BadCase::kOwnTracks, R"({"_type":"location","lat":31.2,"lon":121.5})", "tst"},
      {"NaN text", BadCase::kOwnTracks, R"({"_type":"location","lat":NaN,"lon":1,"tst":1})",
       "JSON"},
      {"Infinity text", BadCase::kOwnTracks,
       R"({"_type":"location","lat":1,"lon":Infinity,"tst":1})", "JSON"},
      {"acc as a string", BadCase::kOwnTracks, loc + R"(,"acc":"75"})", "acc"},
      {"an array where an object belongs", BadCase::kOwnTracks, "[" + loc + "}]", "JSON 对象"},
      {"encrypted", BadCase::kOwnTracks, R"({"_type":"encrypted","data":"AAAA"})", "encrypted"},
      {"no _type", BadCase::kOwnTracks, R"({"lat":1,"lon":2,"tst":1376715317})", "_type"},
      {"tid with a control character", BadCase::kOwnTracks, loc + R"(,"tid":"a\u0007b"})", "tid"},
      {"no id", BadCase::kOsmAnd, "lat=1&lon=2", "id"},
      {"duplicated id", BadCase::kOsmAnd, "id=a&id=b&lat=1&lon=2", "id"},
      {"duplicated lat", BadCase::kOsmAnd, "id=a&lat=1&lat=1&lon=2", "lat"},
      {"id with control characters", BadCase::kOsmAnd, "id=a\x01z&lat=1&lon=2", "id"},
      {"id with a C1 character", BadCase::kOsmAnd, "id=a\xc2\x85z&lat=1&lon=2", "id"},
      {"id with a leading space", BadCase::kOsmAnd, "id= a&lat=1&lon=2", "id"},
      {"id of 129 characters", BadCase::kOsmAnd, "id=" + std::string(129, 'x') + "&lat=1&lon=2",
       "id"},
      {"lat NaN text", BadCase::kOsmAnd, "id=a&lat=NaN&lon=2", "lat"},
      {"lon Infinity text", BadCase::kOsmAnd, "id=a&lat=1&lon=inf", "lon"},
      {"lat out of range", BadCase::kOsmAnd, "id=a&lat=-91&lon=2", "lat"},
      {"location not LAT,LON", BadCase::kOsmAnd, "id=a&location=1;2", "location"},
      {"no position", BadCase::kOsmAnd, "id=a", "lat"},
      {"timestamp 0", BadCase::kOsmAnd, "id=a&lat=1&lon=2&timestamp=0", "timestamp"},
      // Seconds with a fraction whose nanoseconds leave the 64-bit range (found by fuzzing).
      {"fractional timestamp far ahead", BadCase::kOsmAnd,
       "id=a&lat=1&lon=2&timestamp=10012939581.8", "timestamp"},
      {"timestamp text", BadCase::kOsmAnd, "id=a&lat=1&lon=2&timestamp=yesterday", "timestamp"},
      {"speed text", BadCase::kOsmAnd, "id=a&lat=1&lon=2&speed=fast", "speed"},
      {"10,001 locations", BadCase::kTraccar, TraccarArray(10001), "location"},
      {"empty location array", BadCase::kTraccar, TraccarArray(0), "location"},
      {"location a string", BadCase::kTraccar, R"({"device_id":"p","location":"here"})",
       "location"},
      {"no device_id", BadCase::kTraccar, R"({"location":{}})", "device_id"},
      {"timestamp as seconds", BadCase::kTraccar,
       R"({"device_id":"p","location":{"timestamp":1,"coords":{"latitude":1,"longitude":2}}})",
       "location.timestamp"},
      {"coords.latitude out of range", BadCase::kTraccar,
       R"({"device_id":"p","location":{"timestamp":"2024-05-01T10:00:00Z","coords":{"latitude":100,"longitude":2}}})",
       "coords.latitude"},
      {"locations not an array", BadCase::kOverland, R"({"locations":{}})", "locations"},
      {"10,001 features", BadCase::kOverland, OverlandArray(10001), "locations"},
      {"a feature without geometry", BadCase::kOverland,
       R"({"locations":[{"type":"Feature","properties":{"timestamp":"2024-05-01T10:00:00Z"}}]})",
       "locations[0].geometry"},
      {"coordinates [lat] only", BadCase::kOverland,
       R"({"locations":[{"type":"Feature","geometry":{"type":"Point","coordinates":[1]},"properties":{"timestamp":"2024-05-01T10:00:00Z"}}]})",
       "coordinates"},
      {"a LineString", BadCase::kOverland,
       R"({"locations":[{"type":"Feature","geometry":{"type":"LineString","coordinates":[[1,2]]},"properties":{}}]})",
       "geometry.type"},
      {"timestamp in the year 3000", BadCase::kOverland,
       R"({"locations":[{"type":"Feature","geometry":{"type":"Point","coordinates":[1,2]},"properties":{"timestamp":"3000-01-01T00:00:00Z"}}]})",
       "timestamp"},
  };
  for (const BadCase& c : cases) {
    Reports out;
    util::Error err = DecodeBad(c, &out);
    // Ends the test at the first input that is accepted, since there is then no status or text to
    // check.
    ASSERT_TRUE(err) << c.name;
    EXPECT_EQ(err.StatusCode(), 400) << c.name;
    // A substring search, so the wording around the member may change without touching the table.
    // The full text is printed when the name is not found.
    EXPECT_NE(err.Text().find(c.names), std::string::npos) << c.name << ": " << err.Text();
  }
}

// Pins the exact edge: 1000 reports pass and 1001 are refused. The table above uses 10,001, which
// would still be refused if the limit moved to a few thousand, so a change of the limit shows up
// here.
TEST(TrackerBadInput, ALimitOfAThousandReportsPerRequest) {
  Reports out;
  EXPECT_FALSE(trackers::DecodeTraccarJson(TraccarArray(1000), kReceived, &out));
  EXPECT_EQ(out.size(), 1000u);
  out.clear();
  EXPECT_TRUE(trackers::DecodeTraccarJson(TraccarArray(1001), kReceived, &out));
  // Cleared after the refused call as well, so that the count below does not depend on what a
  // failing decoder leaves in out.
  out.clear();
  EXPECT_FALSE(trackers::DecodeOverland(OverlandArray(1000), kReceived, &out));
  EXPECT_EQ(out.size(), 1000u);
}

}  // namespace
