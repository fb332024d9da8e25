// Request-body decoding for the three request records. The input is split into lines:
// the first is the Content-Type, the second the Content-Encoding (either may be empty,
// meaning no such header), the rest the body. Besides not crashing: an unsupported type
// is 422 with nothing read, and a JSON body without an encoding decodes exactly as the
// JSON reader reads it.
#include <string>
#include <string_view>
#include <utility>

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

// The JSON reader's reading of a body, as the decoder must match it: the member table,
// and for the query also its paging and device members (exact key, else the key without regard to
// case).
template <class R>
util::Error ReadDirect(std::string_view body, R* out) {
  return json::Read(body, out);
}
util::Error ReadDirect(std::string_view body, dto::GetDto* out) {
  const std::pair<std::string_view, json::MemberRef> paging[] = {{"limit", &out->Limit},
                                                                 {"order", &out->Order},
                                                                 {"afterId", &out->AfterId},
                                                                 {"deviceId", &out->DeviceId}};
  auto lookup = [&](std::string_view key) -> json::Target {
    for (bool fold : {false, true}) {
      auto same = [&](std::string_view k) { return fold ? json::EqualFoldKey(key, k) : k == key; };
      for (const auto& f : dto::GetDto::Fields()) {
        if (same(f.json_key)) return {json::RefOf(out, f), f.json_key};
      }
      for (const auto& [k, member] : paging) {
        if (same(k)) return {member, k};
      }
    }
    return {};
  };
  return json::ReadRecord(body, dto::GetDto::kRecordName, lookup);
}

template <class R>
bool SameExtras(const R&, const R&) {
  return true;
}
bool SameExtras(const dto::GetDto& a, const dto::GetDto& b) {
  return a.Limit == b.Limit && a.Order == b.Order && a.AfterId == b.AfterId &&
         a.DeviceId == b.DeviceId;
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
    util::Error direct_err = ReadDirect(body, &direct);
    FUZZ_CHECK(err.Text() == direct_err.Text(), err.Text() + " | " + direct_err.Text());
    FUZZ_CHECK(fuzz::SameMembers(record, direct) && SameExtras(record, direct),
               fuzz::Dump(record) + "|\n" + fuzz::Dump(direct));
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
