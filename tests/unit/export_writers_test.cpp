// The export writers and their text forms: hostile texts stay well-formed XML and valid CSV,
// numbers never take an exponent, the KML line is cut into parts that join up, and the
// GCJ-02 inverse undoes the forward transform, and a report without a position is no point.
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include "export/coords.h"
#include "export/text_forms.h"
#include "export/track_writer.h"
#include "util/time.h"

namespace trackexport {
namespace {

// A record that is hard on all the formats at once; tests change single members of it to get their
// variants.
model::LocationRecord Hostile() {
  model::LocationRecord r;
  r.Id = "42";
  util::Time t;
  // UnmarshalJSON takes the JSON form, so the quotes are part of the input.
  EXPECT_FALSE(t.UnmarshalJSON("\"2023-01-05 09:03:07\""));
  r.LocationTime = t;
  r.Latitude = 31.2;
  r.Longitude = 121.5;
  // Small enough that common number formatting would switch to an exponent, which the text formats
  // must avoid.
  r.Altitude = 1e-7;
  // Markup, quotes, a control character XML forbids, and Chinese text.
  r.Address = std::string("上海 <b>\"路\"</b> & 'x' \x01\x1f end");
  return r;
}

// Runs a writer through its required order: Begin once, Point for each row, End once, all
// appending to the same string. With the WGS-84 datum the coordinates come out as they went in, so
// tests can look for the input values.
std::string WriteAll(TrackWriter& w, const std::vector<model::LocationRecord>& rows) {
  std::string out;
  w.Begin(&out);
  for (const auto& r : rows) w.Point(r, PositionOf(r, Datum::kWgs84), &out);
  w.End(&out);
  return out;
}

TEST(ExportText, PlainNumbersAndUtcTimes) {
  const struct {
    double value;
    const char* text;
  } cases[] = {{1e-7, "0.0000001"},
               {-73.9857, "-73.9857"},
               {1e21, "1000000000000000000000"},
               {0, "0"},
               {31.2, "31.2"}};
  for (const auto& c : cases) {
    std::string out;
    AppendPlainNumber(&out, c.value);
    EXPECT_EQ(out, c.text);
  }
  std::string iso;
  // The stored time has no zone and is taken as Shanghai time, eight hours ahead of UTC, so 09
  // becomes 01.
  AppendUtcIso(&iso, Hostile().LocationTime);
  EXPECT_EQ(iso, "2023-01-05T01:03:07Z");  // 09:03:07 in Shanghai
}

// Spreadsheets run a cell that starts with =, +, - or @ as a formula; a leading apostrophe makes
// it text. It goes in before the quoting: =HYPERLINK("x") first gets the apostrophe, then its
// quotes are doubled and the field is wrapped. +1 has nothing to quote, so it gets the apostrophe
// alone.
TEST(ExportText, CsvFieldsQuoteAndDisarmFormulas) {
  const struct {
    const char* text;
    const char* field;
  } cases[] = {
      {"plain", "plain"},
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"two\r\nlines", "\"two\r\nlines\""},
      {"=HYPERLINK(\"x\")", "\"'=HYPERLINK(\"\"x\"\")\""},
      {"+1", "'+1"},
      {"-2", "'-2"},
      {"@SUM(A1)", "'@SUM(A1)"},
      {"", ""},
  };
  for (const auto& c : cases) {
    std::string out;
    AppendCsvText(&out, c.text);
    EXPECT_EQ(out, c.field) << c.text;
  }
}

TEST(ExportWriters, XmlFormatsStayWellFormedWithHostileText) {
  for (bool kml : {false, true}) {
    SCOPED_TRACE(kml ? "kml" : "gpx");
    // The title holds markup as well, so a writer that left it unescaped would fail the parse
    // below.
    auto writer = kml ? NewKmlWriter("<t&>") : NewGpxWriter("<t&>");
    const std::string text = WriteAll(*writer, {Hostile(), Hostile()});
    pugi::xml_document doc;
    pugi::xml_parse_result parsed = doc.load_string(text.c_str());
    ASSERT_TRUE(parsed) << parsed.description() << "\n" << text;
    const char* point_path = kml ? "//Placemark/Point/coordinates" : "//trkpt";
    ASSERT_EQ(doc.select_nodes(point_path).size(), 2u);
    const char* desc_path = kml ? "//Placemark/description" : "//trkpt/desc";
    // XML 1.0 cannot carry the two control characters even as references, so they are dropped, and
    // the spaces on either side of them meet as two.
    EXPECT_EQ(std::string(doc.select_node(desc_path).node().child_value()),
              "上海 <b>\"路\"</b> & 'x'  end");
    if (!kml) {
      pugi::xml_node pt = doc.select_node("//trkpt").node();
      EXPECT_STREQ(pt.attribute("lat").value(), "31.2");
      EXPECT_STREQ(pt.child_value("ele"), "0.0000001");
      EXPECT_STREQ(pt.child_value("time"), "2023-01-05T01:03:07Z");
    }
  }
}

TEST(ExportWriters, KmlLineComesInPartsThatJoinUp) {
  std::vector<model::LocationRecord> rows(2500);
  for (size_t i = 0; i < rows.size(); ++i) {
    // The latitude grows with each row, so no two points share a text, and equal ends of
    // neighbouring parts can only be the same point.
    rows[i].Latitude = 30 + static_cast<double>(i) / 1000;
    rows[i].Longitude = 120;
  }
  auto writer = NewKmlWriter("t");
  const std::string text = WriteAll(*writer, rows);
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string(text.c_str()));
  EXPECT_EQ(doc.select_nodes("//Placemark/Point").size(), 2500u);
  std::vector<std::vector<std::string>> parts;
  for (const auto& n : doc.select_nodes("//Placemark/LineString/coordinates")) {
    std::vector<std::string> coords;
    std::string all = n.node().child_value();
    // Splits at single spaces. For the last piece end is the size, so at moves past it and the
    // loop stops.
    for (size_t at = 0; at < all.size();) {
      size_t end = all.find(' ', at);
      if (end == std::string::npos) end = all.size();
      coords.push_back(all.substr(at, end - at));
      at = end + 1;
    }
    parts.push_back(std::move(coords));
  }
  ASSERT_EQ(parts.size(), 3u);
  size_t distinct = parts[0].size();
  for (size_t i = 1; i < parts.size(); ++i) {
    EXPECT_EQ(parts[i].front(), parts[i - 1].back()) << "part " << i << " does not join up";
    // The first point of a later part repeats the last one of the part before, so it is not
    // counted again. A total of 2500 then means no point was lost or doubled at a cut.
    distinct += parts[i].size() - 1;
  }
  EXPECT_EQ(distinct, 2500u);
  // KML puts longitude first: row 2499 has latitude 30 + 2.499.
  EXPECT_EQ(parts.back().back(), "120,32.499,0");
}

TEST(ExportWriters, CsvHasBomHeaderAndOneRowPerRecord) {
  auto writer = NewCsvWriter();
  const std::string text = WriteAll(*writer, {Hostile()});
  // The three bytes in front are the UTF-8 byte order mark, which tells spreadsheets the encoding.
  // rfind from position 0 matches at the start of the text or not at all.
  ASSERT_EQ(text.rfind("\xEF\xBB\xBFid,callbackTime,locationTime,locationType,latitude,", 0), 0u);
  EXPECT_NE(text.find("\r\n42,0001-01-01 00:00:00,2023-01-05 09:03:07,0,31.2,121.5,0,0.0000001,"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
}

// A record counts as without a position when latitude and longitude are both zero. GPX and KML
// leave it out entirely, GeoJSON keeps it with a null geometry, and CSV keeps the row with the two
// cells empty.
TEST(ExportWriters, AReportWithoutAPositionIsNoPoint) {
  model::LocationRecord unplaced = Hostile();
  unplaced.Id = "43";
  unplaced.Latitude = 0;
  unplaced.Longitude = 0;
  unplaced.Altitude = 7;
  unplaced.Address = "无位置";
  model::LocationRecord equator = Hostile();  // one zero coordinate is still a position
  equator.Id = "44";
  equator.Latitude = 0;
  equator.Longitude = 5;
  const std::vector<model::LocationRecord> rows = {Hostile(), unplaced, equator};

  for (bool kml : {false, true}) {
    SCOPED_TRACE(kml ? "kml" : "gpx");
    auto writer = kml ? NewKmlWriter("t") : NewGpxWriter("t");
    const std::string text = WriteAll(*writer, rows);
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(text.c_str())) << text;
    EXPECT_EQ(text.find("无位置"), std::string::npos) << text;
    if (kml) {
      EXPECT_EQ(doc.select_nodes("//Placemark/Point").size(), 2u);
      // The line runs straight from record 42 to 44, with no stop at 0,0 for the one between.
      EXPECT_STREQ(doc.select_node("//LineString/coordinates").node().child_value(),
                   "121.5,31.2,0.0000001 5,0,0.0000001");
    } else {
      pugi::xpath_node_set points = doc.select_nodes("//trkpt");
      ASSERT_EQ(points.size(), 2u);
      EXPECT_STREQ(points[1].node().attribute("lat").value(), "0");
      EXPECT_STREQ(points[1].node().attribute("lon").value(), "5");
    }
  }

  auto doc_points = [](std::string_view text) {
    size_t n = 0;
    for (size_t at = text.find(R"("type":"Point")"); at != std::string_view::npos;
         at = text.find(R"("type":"Point")", at + 1)) {
      ++n;
    }
    return n;
  };
  auto geojson = NewGeoJsonWriter();
  const std::string features = WriteAll(*geojson, rows);
  EXPECT_EQ(doc_points(features), 2u) << features;
  EXPECT_NE(features.find(R"({"type":"Feature","geometry":null,"properties":{"id":"43",)"),
            std::string::npos)
      << features;
  // Without a geometry to hold it, the altitude stays among the properties.
  EXPECT_NE(features.find(R"("altitude":7,)"), std::string::npos) << features;
  // GeoJSON also puts longitude first, and here the altitude may keep its exponent, which JSON
  // numbers allow.
  EXPECT_NE(features.find(R"("coordinates":[5,0,1e-7]})"), std::string::npos) << features;

  auto csv = NewCsvWriter();
  const std::string table = WriteAll(*csv, rows);
  // After the location type 0 come two empty cells, not zeros, which a reader would take for a
  // real place.
  EXPECT_NE(table.find("\r\n43,0001-01-01 00:00:00,2023-01-05 09:03:07,0,,,0,7,"),
            std::string::npos)
      << table;
  EXPECT_NE(table.find("\r\n44,0001-01-01 00:00:00,2023-01-05 09:03:07,0,0,5,"), std::string::npos)
      << table;
}

TEST(Coordinates, InverseUndoesTheTransformAndOutsideChinaIsIdentity) {
  const LatLon inside[] = {{39.9042, 116.4074}, {31.2304, 121.4737}, {22.5431, 114.0579},
                           {43.8256, 87.6168},  {18.2528, 109.5119}, {45.75, 126.65}};
  for (LatLon p : inside) {
    const LatLon gcj = Wgs84ToGcj02(p);
    // GCJ-02 moves mainland points by a few hundred metres.
    EXPECT_GT(std::hypot(gcj.lat - p.lat, gcj.lon - p.lon), 1e-3);
    const LatLon back = Gcj02ToWgs84(gcj);
    // 1e-8 of a degree is about a millimetre, while the shift checked above is at least 1e-3,
    // roughly a hundred metres.
    EXPECT_NEAR(back.lat, p.lat, 1e-8);
    EXPECT_NEAR(back.lon, p.lon, 1e-8);
  }
  const LatLon outside[] = {
      {51.5074, -0.1278}, {-33.8688, 151.2093}, {40.7128, -74.006}, {60.0, 100.0}};
  for (LatLon p : outside) {
    const LatLon w = Gcj02ToWgs84(p);
    // Exact equality on purpose: outside China the point must come back unchanged, without even a
    // rounding error.
    EXPECT_EQ(w.lat, p.lat);
    EXPECT_EQ(w.lon, p.lon);
  }
  EXPECT_EQ(DatumFromSetting("gcj02"), Datum::kGcj02);
  EXPECT_EQ(DatumFromSetting(""), Datum::kWgs84);
}

}  // namespace
}  // namespace trackexport
