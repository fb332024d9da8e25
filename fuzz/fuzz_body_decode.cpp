// Request-body decoding for the three request records. The input is split into lines:
// the first is the Content-Type, the second the Content-Encoding (either may be empty,
// meaning no such header), the rest the body. Besides not crashing: an unsupported type
// is 422 with nothing read, and a JSON body without an encoding decodes exactly as the
// JSON reader reads it.
#include <string>
#include <string_view>

#include "api/decode.h"
#include "api/decode_internal.h"
#include "fuzz_check.h"
#include "fuzz_records.h"
#include "http/context.h"
#include "http/json_reader.h"

namespace {

namespace bhttp = boost::beast::http;

// Takes the text up to the next line feed (or all of it) off in.
std::string_view Line(std::string_view* in) {
  size_t nl = in->find('\n');
  std::string_view line = in->substr(0, nl);
  in->remove_prefix(nl == std::string_view::npos ? in->size() : nl + 1);
  return line;
}

// What the server's parser lets through as a header value: no control bytes but tab.
bool ValidHeaderValue(std::string_view v) {
  for (unsigned char c : v) {
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  }
  return true;
}

bool Supported(const std::string& type) {
  for (std::string_view p : {"application/json", "application/x-www-form-urlencoded",
                             "multipart/form-data", "text/xml", "application/xml"}) {
    if (type.starts_with(p)) return true;
  }
  return false;
}

// The header values as the decoder sees them (the request trims white space around them).
template <class R>
void Decode(const http::Ctx& ctx) {
  R record;
  util::Error err = route::BodyParser(ctx, &record);
  const std::string type = route::decode::FoldContentType(ctx.Header("Content-Type"));
  const std::string_view encoding = ctx.Header("Content-Encoding");
  const std::string_view body = ctx.Body();
  if (!Supported(type)) {
    FUZZ_CHECK(err.StatusCode() == 422 && err.Text() == "Unprocessable Entity", err.Text());
    FUZZ_CHECK(fuzz::SameMembers(record, R{}), fuzz::Dump(record));
    return;
  }
  FUZZ_CHECK(!err.IsStatusError(), err.Text());
  if (type.starts_with("application/json") && encoding.empty()) {
    R direct;
    util::Error direct_err = json::Read(body, &direct);
    FUZZ_CHECK(err.Text() == direct_err.Text(), err.Text() + " | " + direct_err.Text());
    FUZZ_CHECK(fuzz::SameMembers(record, direct), fuzz::Dump(record) + "|\n" + fuzz::Dump(direct));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in = fuzz::AsText(data, size);
  std::string_view type = Line(&in);
  std::string_view encoding = Line(&in);
  if (!ValidHeaderValue(type) || !ValidHeaderValue(encoding)) return -1;

  http::Ctx::Request req{bhttp::verb::post, "/record/location/post", 11};
  if (!type.empty()) req.set(bhttp::field::content_type, type);
  if (!encoding.empty()) req.set(bhttp::field::content_encoding, encoding);
  req.body() = std::string(in);
  req.prepare_payload();
  http::Ctx ctx(std::move(req));

  Decode<bottype::AddBotTypeDto>(ctx);
  Decode<model::LocationRecord>(ctx);
  Decode<dto::GetDto>(ctx);
  return 0;
}
