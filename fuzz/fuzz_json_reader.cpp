// The JSON reader into each request record. Besides not crashing: a document that fails
// the syntax check stores nothing and gives the check's error; the body null stores
// nothing and is no error.
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "fuzz_records.h"
#include "http/json_reader.h"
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
