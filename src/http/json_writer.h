// The JSON writer of every answer: compact output, the service's escaping rules
// (<, >, & and U+2028/2029 escaped, invalid UTF-8 as \ufffd), shortest round-trip numbers
// with exponent form outside [1e-6, 1e21), and records written from their member tables.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "http/json_text.h"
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
  void String(std::string_view text);
  void Int(int64_t value);
  void Bool(bool value);
  void Null();
  // Fails (and writes nothing) for NaN and the infinities.
  util::Error Double(double value);
  // A Time in its JSON form.
  void Time(const util::Time& t);
  // A ready JSON fragment inserted as one value.
  void Raw(std::string_view fragment);

  // The string written to, for the members of a record written straight into it between
  // BeginObject and EndObject.
  std::string* Buffer() const { return out_; }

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

// The written form of a member key with the comma before it (,"key":). A short one is also
// kept zero-padded, so that it goes out in one fixed-size copy.
struct WrittenKey {
  static constexpr size_t kPadded = 32;
  std::string text;
  char padded[kPadded + 1] = {};  // text, when it fits in kPadded bytes

  explicit WrittenKey(std::string_view json_key) : text(",") {
    AppendQuoted(&text, json_key);
    text.push_back(':');
    if (text.size() <= kPadded) text.copy(padded, text.size());
  }
  // Writes the key at the cursor, without the comma for the first member of an object.
  void Put(OutCursor& out, bool first) const {
    const size_t skip = first ? 1 : 0;
    if (text.size() > kPadded) return out.Put(std::string_view(text).substr(skip));
    char* p = out.Reserve(kPadded);
    std::memcpy(p, padded + skip, kPadded);
    out.Commit(p + text.size() - skip);
  }
};

// The written keys of R's members, in R::Fields() order, made once.
template <class R>
const std::vector<WrittenKey>& WrittenKeys() {
  static const std::vector<WrittenKey> keys = [] {
    std::vector<WrittenKey> out;
    for (const auto& field : R::Fields()) out.emplace_back(field.json_key);
    return out;
  }();
  return keys;
}

// Writes the value of one record member at the cursor; a NaN or infinity writes nothing
// and is kept in w.Failure().
template <class V>
void PutMemberValue(Writer& w, OutCursor& out, const V& value) {
  if constexpr (std::is_same_v<V, std::string>) {
    PutQuoted(out, value);
  } else if constexpr (std::is_same_v<V, bool>) {
    out.Put(value ? "true" : "false");
  } else if constexpr (std::is_same_v<V, int64_t>) {
    PutInt(out, value);
  } else if constexpr (std::is_same_v<V, double>) {
    if (std::isfinite(value)) {
      PutDouble(out, value);
    } else {
      (void)w.Double(value);  // keeps the failure, writes nothing
    }
  } else if constexpr (std::is_same_v<V, util::Time>) {
    PutTime(out, value);
  } else if (value) {  // std::optional<util::Time>
    PutTime(out, *value);
  } else {
    out.Put("null");
  }
}

// Writes a record as an object from its member table: declaration order, omit-when-empty,
// Time in its own JSON form. The members go straight into the writer's string through one
// cursor. Returns the first failure (a NaN or infinity member).
template <class R>
util::Error WriteRecord(Writer& w, const R& record) {
  const std::vector<WrittenKey>& keys = WrittenKeys<R>();
  w.BeginObject();
  {
    OutCursor out(w.Buffer());
    bool first = true;
    model::ForEachJsonMemberAt(record, [&](size_t index, std::string_view, const auto& value) {
      keys[index].Put(out, first);
      first = false;
      PutMemberValue(w, out, value);
    });
  }
  w.EndObject();
  return w.Failure();
}

}  // namespace json
