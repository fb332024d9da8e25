#include "api/decode.h"

#include "api/decode_internal.h"
#include "http/json_reader.h"

namespace route {
namespace {

// The member whose declared name (Name, Active, ...) equals name, without regard to case
// when fold is set; none when no member matches.
template <class R>
const model::Field<R>* MemberByName(std::string_view name, bool fold) {
  for (const auto& f : R::Fields()) {
    if (fold ? json::EqualFoldKey(name, f.name) : f.name == name) return &f;
  }
  return nullptr;
}

// Form fields (names without regard to case; every field is tried, the first failure is
// returned) or XML elements (exact names; the first failure stops).
template <class R>
util::Error ApplyTextFields(R* out, const decode::TextFields& fields, bool form) {
  util::Error first;
  for (const auto& [name, text] : fields) {
    const model::Field<R>* field = MemberByName<R>(name, form);
    if (field == nullptr) continue;
    util::Error err = decode::SetFromText(json::RefOf(out, *field), name, text, /*trim=*/!form);
    if (!err) continue;
    if (!form) return util::Error::Make("failed to unmarshal: " + err.Text());
    if (!first) first = util::Error::Make("failed to decode: " + err.Text());
  }
  return first;
}

template <class R>
util::Error Decode(const http::Ctx& ctx, R* out) {
  std::string type = decode::FoldContentType(ctx.Header("Content-Type"));
  bool is_json = type.starts_with("application/json");
  bool is_xml = type.starts_with("text/xml") || type.starts_with("application/xml");
  if (is_json || is_xml) {
    std::string storage;
    std::string_view body;
    if (util::Error err =
            decode::DecodeContent(ctx.Header("Content-Encoding"), ctx.Body(), &storage, &body)) {
      return err;
    }
    if (is_json) return json::Read(body, out);
    decode::TextFields fields;
    if (util::Error err = decode::ParseXml(body, &fields)) {
      return util::Error::Make("failed to unmarshal: " + err.Text());
    }
    return ApplyTextFields(out, fields, /*form=*/false);
  }
  if (type.starts_with("application/x-www-form-urlencoded")) {
    return ApplyTextFields(out, decode::ParseUrlEncoded(ctx.Body()), /*form=*/true);
  }
  if (type.starts_with("multipart/form-data")) {
    decode::TextFields fields;
    if (util::Error err = decode::ParseMultipart(ctx.Header("Content-Type"), ctx.Body(), &fields)) {
      return err;
    }
    return ApplyTextFields(out, fields, /*form=*/true);
  }
  return util::Error::Status(422, "Unprocessable Entity");
}

}  // namespace

util::Error BodyParser(const http::Ctx& ctx, bottype::AddBotTypeDto* out) {
  return Decode(ctx, out);
}
util::Error BodyParser(const http::Ctx& ctx, model::LocationRecord* out) {
  return Decode(ctx, out);
}
util::Error BodyParser(const http::Ctx& ctx, dto::GetDto* out) { return Decode(ctx, out); }

namespace decode {

std::string FoldContentType(std::string_view header) {
  std::string t(header);
  for (char& c : t) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  size_t plus = t.find('+');
  if (plus == std::string::npos) return t;
  size_t semi = t.find(';');
  std::string suffix;
  if (semi == std::string::npos) {
    suffix = t.substr(plus + 1);
  } else if (plus < semi) {
    suffix = t.substr(plus + 1, semi - plus - 1);
  } else {
    return t.substr(0, semi);
  }
  size_t slash = t.find('/');
  if (slash == std::string::npos) return t;
  return t.substr(0, slash + 1) + suffix;
}

}  // namespace decode
}  // namespace route
