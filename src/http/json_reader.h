// The JSON reader of request bodies: checks the whole document before anything is
// stored, then fills a record from its member table (exact JSON key, else the key without
// regard to case; later duplicates win; Time members read from their raw bytes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "model/fields.h"
#include "util/error.h"
#include "util/time.h"

namespace json {

// Containers nested deeper than this are refused with a syntax error.
inline constexpr size_t kMaxDepth = 10000;

// Checks that doc is exactly one JSON value, optionally surrounded by white space.
// Errors: "unexpected end of JSON input", "invalid character 'x' looking for beginning of
// value", "invalid character 'x' after object key", ... and "... exceeded max depth".
util::Error Validate(std::string_view doc);

// Resolves the escapes of a string token (quotes included, as it stands in a checked
// document); invalid UTF-8 bytes and lone surrogate escapes become U+FFFD.
std::string Unquote(std::string_view token);

// Text with every byte that is not part of valid UTF-8 replaced by U+FFFD.
std::string ToValidUtf8(std::string_view text);

// Key comparison without regard to case, as the reader falls back to: ASCII letters, and
// the Kelvin sign and long s that fold onto k and s.
bool EqualFoldKey(std::string_view key, std::string_view name);

// A pointer to one member of a record, of one of the member types of model::Field.
// The optional integer and text members (request members beside a record's member table)
// take null as absent.
using MemberRef =
    std::variant<std::monostate, std::string*, bool*, int64_t*, double*, util::Time*,
                 std::optional<util::Time>*, std::optional<int64_t>*, std::optional<std::string>*>;

template <class R>
MemberRef RefOf(R* record, const model::Field<R>& field) {
  return std::visit([record](auto ptr) -> MemberRef { return &(record->*ptr); }, field.member);
}

// The member a key selects, with the JSON key that names it in error texts.
struct Target {
  MemberRef member;
  std::string_view json_key;
};

// Reads doc into the members that lookup selects; record names the record in error texts.
util::Error ReadRecord(std::string_view doc, std::string_view record,
                       const std::function<Target(std::string_view key)>& lookup);

// The raw texts of the elements of a JSON array document (checked first), in order.
// *is_array is false, and *out empty, when the document is valid but no array.
util::Error ArrayElements(std::string_view doc, std::vector<std::string_view>* out, bool* is_array);

// Reads one JSON document into a record described by its member table. A null document
// stores nothing; a wrong kind for a member is reported (the first one) after the other
// members are read; a Time member's own error stops the reading at once.
template <class R>
util::Error Read(std::string_view doc, R* out) {
  auto lookup = [out](std::string_view key) -> Target {
    const auto fields = R::Fields();
    for (const auto& f : fields) {
      if (f.json_key == key) return {RefOf(out, f), f.json_key};
    }
    for (const auto& f : fields) {
      if (EqualFoldKey(key, f.json_key)) return {RefOf(out, f), f.json_key};
    }
    return {};
  };
  return ReadRecord(doc, R::kRecordName, lookup);
}

}  // namespace json
