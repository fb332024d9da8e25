/*
 * Turns a request body into a simdjson document and takes typed members out of it. Parse runs
 * first, and the readers then work on objects of that document. A missing member is not an error
 * here: a caller that requires one has to look at present, which becomes true only after the value
 * has passed its kind check.
 */
#include "trackers/json_members.h"

#include <fmt/format.h>

#include <cmath>

#include "trackers/report.h"

namespace trackers::jsonbody {

namespace dom = simdjson::dom;

util::Error Parse(std::string_view body, dom::element* out) {
  // The parser owns the memory that the element points into, so it has to outlive this call; a
  // plain local would leave *out dangling.
  thread_local dom::parser parser;
  auto error = parser.parse(body.data(), body.size()).get(*out);
  if (error)
    return BadInput(fmt::format("请求体不是有效的 JSON: {}", simdjson::error_message(error)));
  return {};
}

bool Member(dom::object obj, std::string_view key, dom::element* out) {
  if (obj.at_key(key).get(*out)) return false;
  return !out->is_null();
}

util::Error Number(dom::object obj, std::string_view key, std::string_view name, double* out,
                   bool* present) {
  dom::element e;
  if (present) *present = false;
  if (!Member(obj, key, &e)) return {};
  double v;
  // Integers pass too, since get_double converts them: 5 is read as 5.0.
  if (!e.is_number() || e.get_double().get(v) || !std::isfinite(v)) {
    return BadInput(fmt::format("{} 必须是数字", name));
  }
  *out = v;
  if (present) *present = true;
  return {};
}

util::Error Integer(dom::object obj, std::string_view key, std::string_view name, int64_t* out,
                    bool* present) {
  dom::element e;
  if (present) *present = false;
  if (!Member(obj, key, &e)) return {};
  int64_t v;
  if (e.is_int64()) {
    v = e.get_int64().value_unsafe();
  } else {
    // Some apps write whole seconds as 1376715317.0.
    double d;
    // 1376715317.0 passes and 1376715317.5 is refused. The bound lies below 2^53 (about 9.007e15),
    // where doubles still hold every whole number, so the cast is exact and cannot overflow.
    if (!e.is_double() || e.get_double().get(d) || std::trunc(d) != d || std::fabs(d) > 9e15) {
      return BadInput(fmt::format("{} 必须是整数", name));
    }
    v = static_cast<int64_t>(d);
  }
  *out = v;
  if (present) *present = true;
  return {};
}

util::Error Text(dom::object obj, std::string_view key, std::string_view name, std::string* out,
                 bool* present) {
  dom::element e;
  if (present) *present = false;
  if (!Member(obj, key, &e)) return {};
  std::string_view v;
  if (e.get_string().get(v)) return BadInput(fmt::format("{} 必须是文本", name));
  *out = std::string(v);
  if (present) *present = true;
  return {};
}

util::Error Object(dom::object obj, std::string_view key, std::string_view name, dom::object* out,
                   bool* present) {
  dom::element e;
  *present = false;
  if (!Member(obj, key, &e)) return {};
  if (e.get_object().get(*out)) return BadInput(fmt::format("{} 必须是 JSON 对象", name));
  *present = true;
  return {};
}

}  // namespace trackers::jsonbody
