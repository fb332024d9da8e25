// The JSON writer of every answer: compact output, the service's escaping rules
// (<, >, & and U+2028/2029 escaped, invalid UTF-8 as \ufffd), shortest round-trip numbers
// with exponent form outside [1e-6, 1e21), and records written from their member tables.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "model/fields.h"
#include "util/error.h"

namespace json {

class Writer {
 public:
  explicit Writer(std::string* out) : out_(out) {}

  void BeginObject();
  void EndObject();
  void BeginArray();
  void EndArray();
  // A member key inside an object (writes the separating comma when needed).
  void Key(std::string_view key);
  // A member key already in its written form: the quoted key and the colon.
  void WrittenKey(std::string_view quoted_key_and_colon);
  void String(std::string_view text);
  void Int(int64_t value);
  void Bool(bool value);
  void Null();
  // Fails (and writes nothing) for NaN and the infinities.
  util::Error Double(double value);
  // A ready JSON fragment inserted as one value.
  // A Time in its JSON form.
  void Time(const util::Time& t);
  void Raw(std::string_view fragment);

  // The first failure met so far (a NaN or infinity), empty when none.
  const util::Error& Failure() const { return failure_; }

 private:
  void BeforeValue();
  std::string* out_;
  // One flag per open container: whether it already holds an element.
  std::string has_element_;
  bool after_key_ = false;
  util::Error failure_;
};

// Appends text as a JSON string (quotes included) with the escaping rules.
void AppendQuoted(std::string* out, std::string_view text);
// Appends the shortest round-trip form of a finite double; exponent form as JavaScript-like
// "1e-7" (exponent_two_digits=false) or "1e-07" (true, used by the indented log form).
void AppendDouble(std::string* out, double value, bool exponent_two_digits = false);
// Appends the JSON form of a Time, the same text as Time::MarshalJSON, without temporaries.
void AppendTime(std::string* out, const util::Time& t);

// Writes the value of one record member (a failure is kept in w.Failure()).
template <class V>
void WriteMemberValue(Writer& w, const V& value) {
  if constexpr (std::is_same_v<V, std::string>) {
    w.String(value);
  } else if constexpr (std::is_same_v<V, bool>) {
    w.Bool(value);
  } else if constexpr (std::is_same_v<V, int64_t>) {
    w.Int(value);
  } else if constexpr (std::is_same_v<V, double>) {
    (void)w.Double(value);
  } else if constexpr (std::is_same_v<V, util::Time>) {
    w.Time(value);
  } else if (value) {  // std::optional<util::Time>
    w.Time(*value);
  } else {
    w.Null();
  }
}

// The written form of each member key of R ("key":), in R::Fields() order, made once.
template <class R>
const std::vector<std::string>& WrittenKeys() {
  static const std::vector<std::string> keys = [] {
    std::vector<std::string> out;
    for (const auto& field : R::Fields()) {
      std::string key;
      AppendQuoted(&key, field.json_key);
      key.push_back(':');
      out.push_back(std::move(key));
    }
    return out;
  }();
  return keys;
}

// Writes a record as an object from its member table: declaration order, omit-when-empty,
// Time in its own JSON form. Returns the first failure (a NaN or infinity member).
template <class R>
util::Error WriteRecord(Writer& w, const R& record) {
  const std::vector<std::string>& keys = WrittenKeys<R>();
  w.BeginObject();
  model::ForEachJsonMemberAt(record, [&](size_t index, std::string_view, const auto& value) {
    w.WrittenKey(keys[index]);
    WriteMemberValue(w, value);
  });
  w.EndObject();
  return w.Failure();
}

}  // namespace json
