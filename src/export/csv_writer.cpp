#include <charconv>
#include <span>
#include <string>
#include <type_traits>
#include <variant>

#include "export/text_forms.h"
#include "export/track_writer.h"

namespace trackexport {
namespace {

// The columns of the file: the members before the device, which a file keeps out, so that
// the columns stay what spreadsheets and scripts made for the file expect (the device is in
// the file's name when the export asks for one).
std::span<const model::Field<model::LocationRecord>> CsvFields() {
  return model::LocationRecord::Fields().first(20);
}

class CsvWriter : public TrackWriter {
 public:
  void Begin(std::string* out) override {
    out->append("\xEF\xBB\xBF");  // byte-order mark: spreadsheets then read UTF-8
    bool first = true;
    for (const auto& field : CsvFields()) {
      if (!first) out->push_back(',');
      first = false;
      out->append(field.json_key);
    }
    out->append("\r\n");
  }
  void Point(const model::LocationRecord& r, LatLon wgs, std::string* out) override {
    bool first = true;
    for (const auto& field : CsvFields()) {
      if (!first) out->push_back(',');
      first = false;
      std::visit(
          [&](auto ptr) {
            using V = std::decay_t<decltype(r.*ptr)>;
            const V& value = r.*ptr;
            if constexpr (std::is_same_v<V, std::string>) {
              AppendCsvText(out, value);
            } else if constexpr (std::is_same_v<V, util::Time>) {
              out->append(value.String());
            } else if constexpr (std::is_same_v<V, int64_t>) {
              char buf[24];
              auto res = std::to_chars(buf, buf + sizeof buf, value);
              out->append(buf, res.ptr);
            } else if constexpr (std::is_same_v<V, double>) {
              if (field.json_key == "latitude") {
                AppendPlainNumber(out, wgs.lat);
              } else if (field.json_key == "longitude") {
                AppendPlainNumber(out, wgs.lon);
              } else {
                AppendPlainNumber(out, value);
              }
            }
          },
          field.member);
    }
    out->append("\r\n");
  }
  void End(std::string*) override {}
};

}  // namespace

std::unique_ptr<TrackWriter> NewCsvWriter() { return std::make_unique<CsvWriter>(); }

}  // namespace trackexport
