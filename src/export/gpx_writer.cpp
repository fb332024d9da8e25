/*
 * Writes the records as a single GPX track with one segment, appending to the caller's buffer.
 * Begin opens the nested elements and End closes them, with Point calls in between. No state
 * carries over from one point to the next, so the buffer may be emptied at any time.
 */
#include <string>

#include "export/text_forms.h"
#include "export/track_writer.h"

namespace trackexport {
namespace {

class GpxWriter : public TrackWriter {
 public:
  // The title is copied, so the caller's text need not live until Begin.
  explicit GpxWriter(std::string_view title) : title_(title) {}
  void Begin(std::string* out) override {
    out->append(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<gpx version=\"1.1\" creator=\"orvane-middle-service\" "
        "xmlns=\"http://www.topografix.com/GPX/1/1\">\n<trk><name>");
    AppendXmlText(out, title_);
    out->append("</name><trkseg>\n");
  }
  void Point(const model::LocationRecord& r, std::optional<LatLon> wgs, std::string* out) override {
    if (!wgs) return;  // a track point needs its coordinates
    out->append("<trkpt lat=\"");
    AppendPlainNumber(out, wgs->lat);
    out->append("\" lon=\"");
    AppendPlainNumber(out, wgs->lon);
    out->append("\">");
    // Zero is treated as no altitude. The GPX schema fixes the order of the children: ele, then
    // time, then desc.
    if (r.Altitude != 0) {
      out->append("<ele>");
      AppendPlainNumber(out, r.Altitude);
      out->append("</ele>");
    }
    if (!r.LocationTime.IsZero()) {
      out->append("<time>");
      AppendUtcIso(out, r.LocationTime);
      out->append("</time>");
    }
    if (!r.Address.empty()) {
      out->append("<desc>");
      AppendXmlText(out, r.Address);
      out->append("</desc>");
    }
    out->append("</trkpt>\n");
  }
  void End(std::string* out) override { out->append("</trkseg></trk>\n</gpx>\n"); }

 private:
  std::string title_;
};

}  // namespace

std::unique_ptr<TrackWriter> NewGpxWriter(std::string_view title) {
  return std::make_unique<GpxWriter>(title);
}

}  // namespace trackexport
