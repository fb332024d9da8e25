/*
 * Writes each located record as a KML placemark and also draws the track as a line through them.
 * Placemarks go out at once, while the line's coordinates gather in a member and are written
 * whenever a part is full. End writes the remaining part, so it must follow the last Point. Memory
 * use is thus bounded by one part, not by the track's length.
 */
#include <string>

#include "export/text_forms.h"
#include "export/track_writer.h"

namespace trackexport {
namespace {

// Points per part of the track's line; consecutive parts share their end points.
constexpr size_t kLinePart = 1000;

class KmlWriter : public TrackWriter {
 public:
  explicit KmlWriter(std::string_view title) : title_(title) {}
  void Begin(std::string* out) override {
    out->append(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<kml xmlns=\"http://www.opengis.net/kml/2.2\">\n<Document><name>");
    AppendXmlText(out, title_);
    out->append(
        "</name>\n<Style id=\"track\"><LineStyle><color>ffd07a2b</color><width>3</width>"
        "</LineStyle></Style>\n");
  }
  void Point(const model::LocationRecord& r, std::optional<LatLon> wgs, std::string* out) override {
    if (!wgs) return;  // a Point and the line need coordinates
    // Built once, as the same longitude, latitude, altitude triple serves both the placemark and
    // the line.
    std::string coordinates;
    AppendPlainNumber(&coordinates, wgs->lon);
    coordinates.push_back(',');
    AppendPlainNumber(&coordinates, wgs->lat);
    coordinates.push_back(',');
    AppendPlainNumber(&coordinates, r.Altitude);

    out->append("<Placemark><name>");
    AppendXmlText(out, r.LocationTime.String());
    out->append("</name>");
    if (!r.Address.empty()) {
      out->append("<description>");
      AppendXmlText(out, r.Address);
      out->append("</description>");
    }
    if (!r.LocationTime.IsZero()) {
      out->append("<TimeStamp><when>");
      AppendUtcIso(out, r.LocationTime);
      out->append("</when></TimeStamp>");
    }
    out->append("<Point><coordinates>");
    out->append(coordinates);
    out->append("</coordinates></Point></Placemark>\n");

    // KML separates the triples of a line with spaces, so none may appear inside a triple.
    if (points_ > 0) line_.push_back(' ');
    line_ += coordinates;
    // With 2500 points, the parts cover points 1 to 1000, 1000 to 1999 and 1999 to 2500; without
    // the shared ends the drawn line would have gaps.
    if (++points_ == kLinePart) {
      WriteLinePart(out);
      // The next part starts where this one ended.
      line_ = std::move(coordinates);
      points_ = 1;
    }
  }
  void End(std::string* out) override {
    // A lone point makes no line: it is either the whole track or the end of a part already
    // written.
    if (points_ >= 2) WriteLinePart(out);
    out->append("</Document>\n</kml>\n");
  }

 private:
  void WriteLinePart(std::string* out) {
    out->append("<Placemark><name>");
    AppendXmlText(out, title_);
    out->append(
        "</name><styleUrl>#track</styleUrl><LineString><tessellate>1</tessellate>"
        "<coordinates>");
    out->append(line_);
    out->append("</coordinates></LineString></Placemark>\n");
  }

  std::string title_;
  std::string line_;  // the coordinates of the current part
  size_t points_ = 0;
};

}  // namespace

std::unique_ptr<TrackWriter> NewKmlWriter(std::string_view title) {
  return std::make_unique<KmlWriter>(title);
}

}  // namespace trackexport
