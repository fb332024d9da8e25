// The JSON reader into each request record. Besides not crashing: a document that fails
// the syntax check stores nothing and gives the check's error; the body null stores
// nothing and is no error; a location record that reads without error, written by the
// JSON writer, is valid JSON that reads back to the same record (times compared by their
// text, since the text form drops fractions of a second).
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "fuzz_check.h"
#include "fuzz_records.h"
#include "http/json_reader.h"
#include "http/json_writer.h"
#include "model/bot_type.h"
#include "model/dto.h"
#include "model/location_record.h"

namespace {

bool IsNullDocument(std::string_view doc) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!doc.empty() && space(doc.front())) doc.remove_prefix(1);
  while (!doc.empty() && space(doc.back())) doc.remove_suffix(1);
  return doc == "null";
}

// Members equal, Time members by their shown text.
bool SameShown(const model::LocationRecord& a, const model::LocationRecord& b) {
  for (const auto& field : model::LocationRecord::Fields()) {
    bool same = std::visit(
        [&](auto ptr) {
          if constexpr (std::is_same_v<std::decay_t<decltype(a.*ptr)>, util::Time>) {
            return (a.*ptr).String() == (b.*ptr).String();
          } else {
            return a.*ptr == b.*ptr;
          }
        },
        field.member);
    if (!same) return false;
  }
  return true;
}

void RoundTrip(const model::LocationRecord& record) {
  std::string written;
  json::Writer writer(&written);
  util::Error err = json::WriteRecord(writer, record);
  FUZZ_CHECK(!err, err.Text());
  util::Error valid = json::Validate(written);
  FUZZ_CHECK(!valid, valid.Text() + "\n" + written);
  model::LocationRecord again;
  util::Error reread = json::Read(written, &again);
  FUZZ_CHECK(!reread, reread.Text() + "\n" + written);
  FUZZ_CHECK(SameShown(record, again),
             written + "\n" + fuzz::Dump(record) + "|\n" + fuzz::Dump(again));
}

template <class R>
void ReadInto(std::string_view doc, const util::Error& syntax) {
  R record;
  util::Error err = json::Read(doc, &record);
  if (syntax) {
    FUZZ_CHECK(err, "syntax error but the read succeeded: " + syntax.Text());
    FUZZ_CHECK(err.Text() == syntax.Text(), err.Text() + " | " + syntax.Text());
    FUZZ_CHECK(fuzz::SameMembers(record, R{}), fuzz::Dump(record));
  }
  if (IsNullDocument(doc)) {
    FUZZ_CHECK(!err, err.Text());
    FUZZ_CHECK(fuzz::SameMembers(record, R{}), fuzz::Dump(record));
  }
  if constexpr (std::is_same_v<R, model::LocationRecord>) {
    if (!err) RoundTrip(record);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view doc = fuzz::AsText(data, size);
  util::Error syntax = json::Validate(doc);
  ReadInto<bottype::AddBotTypeDto>(doc, syntax);
  ReadInto<model::LocationRecord>(doc, syntax);
  ReadInto<dto::GetDto>(doc, syntax);
  return 0;
}
