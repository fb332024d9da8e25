/*
 * Fills request records from HTTP bodies. Each single-record overload of BodyParser goes through
 * Decode, which picks a reader by the folded content type. JSON goes to ReadJson, whose lookup
 * maps a key to a member. XML, url-encoded and multipart bodies first become name/text pairs,
 * which ApplyTextFields stores through MemberByName and SetFromText. The array overload takes JSON
 * only and runs ReadJson once per element. Members are set as the body is read, so a single record
 * may be partly filled when an error comes back.
 */
#include "api/decode.h"

#include <fmt/format.h>

#include "api/decode_internal.h"
#include "http/json_reader.h"

namespace route {
namespace {

// The members a record has beside its member table (none, but the query's paging ones):
// fn(declared name, JSON key, member) for each; fn returns true to stop.
template <class R, class Fn>
bool ForEachExtraMember(R*, Fn&&) {
  // Chosen for records other than dto::GetDto; the overload below is more specialised and wins for
  // that type.
  return false;
}
template <class Fn>
bool ForEachExtraMember(dto::GetDto* q, Fn&& fn) {
  // The || chain stops at the first fn that returns true, so later members are not visited after a
  // match.
  return fn("Limit", "limit", json::MemberRef(&q->Limit)) ||
         fn("Order", "order", json::MemberRef(&q->Order)) ||
         fn("AfterId", "afterId", json::MemberRef(&q->AfterId)) ||
         fn("DeviceId", "deviceId", json::MemberRef(&q->DeviceId));
}

// The member whose declared name (Name, Active, ...) equals name, without regard to case
// when fold is set; none (monostate) when no member matches.
template <class R>
json::MemberRef MemberByName(R* out, std::string_view name, bool fold) {
  auto same = [&](std::string_view declared) {
    return fold ? json::EqualFoldKey(name, declared) : declared == name;
  };
  // The member table is searched before the extra members, so it wins if both hold a matching
  // name.
  for (const auto& f : R::Fields()) {
    if (same(f.name)) return json::RefOf(out, f);
  }
  json::MemberRef found;
  ForEachExtraMember(out, [&](std::string_view declared, std::string_view, json::MemberRef m) {
    if (!same(declared)) return false;
    found = m;
    return true;
  });
  return found;
}

// Reads a JSON body: the member table's keys and the extra members' keys, each exactly,
// else without regard to case.
template <class R>
util::Error ReadJson(std::string_view body, R* out) {
  auto lookup = [&](std::string_view key) -> json::Target {
    // Pass 0 compares exactly and pass 1 folds case, each over all members. An exact match
    // anywhere therefore beats a folded one: "LIMIT" misses in pass 0 and finds "limit" in pass 1.
    for (int fold = 0; fold < 2; ++fold) {
      auto same = [&](std::string_view k) { return fold ? json::EqualFoldKey(key, k) : k == key; };
      for (const auto& f : R::Fields()) {
        // The target carries the declared spelling of the key, not the one in the body.
        if (same(f.json_key)) return {json::RefOf(out, f), f.json_key};
      }
      json::Target found;
      if (ForEachExtraMember(out, [&](std::string_view, std::string_view k, json::MemberRef m) {
            if (!same(k)) return false;
            found = {m, k};
            return true;
          })) {
        return found;
      }
    }
    return {};
  };
  return json::ReadRecord(body, R::kRecordName, lookup);
}

// Form fields (names without regard to case; every field is tried, the first failure is
// returned) or XML elements (exact names; the first failure stops).
template <class R>
util::Error ApplyTextFields(R* out, const decode::TextFields& fields, bool form) {
  util::Error first;
  for (const auto& [name, text] : fields) {
    json::MemberRef member = MemberByName(out, name, form);
    // Names that match no member are skipped without an error.
    if (std::holds_alternative<std::monostate>(member)) continue;
    util::Error err = decode::SetFromText(member, name, text, /*trim=*/!form);
    if (!err) continue;
    // XML stops here, leaving later elements unapplied; a form goes on, so fields after a bad one
    // are still set. With a repeated name the last convertible value stays.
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
    // The body may view this buffer after decompression, so it has to live until the reader is
    // done.
    std::string storage;
    std::string_view body;
    if (util::Error err =
            decode::DecodeContent(ctx.Header("Content-Encoding"), ctx.Body(), &storage, &body)) {
      // Only JSON and XML bodies are decompressed; the form branches below read ctx.Body() as it
      // came.
      return err;
    }
    if (is_json) return ReadJson(body, out);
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
    // Gets the header as sent, not the folded type: boundaries are case-sensitive, and folding
    // lower-cases the text and can cut parameters off.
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
util::Error BodyParser(const http::Ctx& ctx, dto::LatestDto* out) { return Decode(ctx, out); }

util::Error BodyParser(const http::Ctx& ctx, std::vector<model::LocationRecord>* out,
                       size_t max_records) {
  // Cleared first and again when an element fails, so on error the caller gets an empty vector,
  // never some of the records.
  out->clear();
  if (!decode::FoldContentType(ctx.Header("Content-Type")).starts_with("application/json")) {
    return util::Error::Status(422, "Unprocessable Entity");
  }
  std::string storage;
  std::string_view body;
  if (util::Error err =
          decode::DecodeContent(ctx.Header("Content-Encoding"), ctx.Body(), &storage, &body)) {
    return err;
  }
  std::vector<std::string_view> elements;
  bool is_array = false;
  if (util::Error err = json::ArrayElements(body, &elements, &is_array)) return err;
  if (!is_array) return util::Error::Make("请求体必须是定位信息的 JSON 数组");
  if (elements.empty()) return util::Error::Make("定位信息数组不能为空");
  // The count is checked before the records are allocated and parsed.
  if (elements.size() > max_records) {
    return util::Error::Make(
        fmt::format("定位信息数组最多 {} 条, 收到 {} 条", max_records, elements.size()));
  }
  out->resize(elements.size());
  for (size_t i = 0; i < elements.size(); ++i) {
    if (util::Error err = ReadJson(elements[i], &(*out)[i])) {
      out->clear();
      return util::Error::Make(fmt::format("第 {} 条定位信息 (从 0 起): {}", i, err.Text()));
    }
  }
  return {};
}

namespace decode {

std::string FoldContentType(std::string_view header) {
  std::string t(header);
  for (char& c : t) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  size_t plus = t.find('+');
  // Without a "+" the parameters stay on the result, which is why callers test it with starts_with
  // rather than equality.
  if (plus == std::string::npos) return t;
  size_t semi = t.find(';');
  std::string suffix;
  if (semi == std::string::npos) {
    suffix = t.substr(plus + 1);
  } else if (plus < semi) {
    suffix = t.substr(plus + 1, semi - plus - 1);
  } else {
    // The "+" stands in a parameter, not in the subtype: "multipart/form-data; boundary=a+b" gives
    // "multipart/form-data".
    return t.substr(0, semi);
  }
  size_t slash = t.find('/');
  if (slash == std::string::npos) return t;
  return t.substr(0, slash + 1) + suffix;
}

}  // namespace decode
}  // namespace route
