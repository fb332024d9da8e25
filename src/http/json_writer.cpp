/*
 * Builds compact JSON at the end of a caller's string, one value at a time. Writer's values pass
 * through BeforeValue, which settles the comma from a stack of per-container flags. Begin and End
 * calls must pair up, since each End pops the flag its Begin pushed.
 */
#include "http/json_writer.h"

#include <cmath>

#include "http/json_text.h"

namespace json {

void AppendQuoted(std::string* out, std::string_view text) {
  OutCursor cursor(out);
  PutQuoted(cursor, text);
}

void AppendDouble(std::string* out, double value, bool exponent_two_digits) {
  OutCursor cursor(out);
  PutDouble(cursor, value, exponent_two_digits);
}

void AppendTime(std::string* out, const util::Time& t) {
  OutCursor cursor(out);
  PutTime(cursor, t);
}

// A value after its key gets no comma, as Key already settled it. For [1,2] the flag is 0 before
// the 1 and 1 before the 2, so only the 2 gets a comma.
void Writer::BeforeValue() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (!has_element_.empty()) {
    if (has_element_.back()) out_->push_back(',');
    has_element_.back() = 1;
  }
}

void Writer::BeginObject() {
  BeforeValue();
  out_->push_back('{');
  has_element_.push_back(0);
}

void Writer::EndObject() {
  out_->push_back('}');
  has_element_.pop_back();
}

void Writer::BeginArray() {
  BeforeValue();
  out_->push_back('[');
  has_element_.push_back(0);
}

void Writer::EndArray() {
  out_->push_back(']');
  has_element_.pop_back();
}

void Writer::Key(std::string_view key) {
  BeforeValue();
  AppendQuoted(out_, key);
  // AppendQuoted's cursor is closed by now, so the colon lands right after the closing quote.
  out_->push_back(':');
  after_key_ = true;
}

void Writer::String(std::string_view text) {
  BeforeValue();
  AppendQuoted(out_, text);
}

void Writer::Int(int64_t value) {
  BeforeValue();
  OutCursor cursor(out_);
  PutInt(cursor, value);
}

void Writer::Bool(bool value) {
  BeforeValue();
  out_->append(value ? "true" : "false");
}

void Writer::Null() {
  BeforeValue();
  out_->append("null");
}

util::Error Writer::Double(double value) {
  // Tested before BeforeValue, so a refused value adds no comma and changes no flag.
  if (!std::isfinite(value)) {
    const char* name = std::isnan(value) ? "NaN" : (value > 0 ? "+Inf" : "-Inf");
    util::Error err = util::Error::Make(std::string("json: unsupported value: ") + name);
    if (!failure_) failure_ = err;
    return err;
  }
  BeforeValue();
  AppendDouble(out_, value);
  return {};
}

void Writer::Time(const util::Time& t) {
  BeforeValue();
  AppendTime(out_, t);
}

void Writer::Raw(std::string_view fragment) {
  BeforeValue();
  out_->append(fragment);
}

}  // namespace json
