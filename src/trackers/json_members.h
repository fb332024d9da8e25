// Reading the JSON bodies of the tracker apps (simdjson's DOM): the whole body is parsed
// first, then members are taken by name. Each helper refuses a member of the wrong kind
// with a 400 naming it; an absent member or a JSON null leaves the output as it was.
#pragma once

#include <simdjson.h>

#include <string>
#include <string_view>

#include "util/error.h"

namespace trackers::jsonbody {

// Parses body with this thread's parser; the element stays valid until the thread's next
// call. A body that is not one JSON value is refused.
util::Error Parse(std::string_view body, simdjson::dom::element* out);

// The member key of obj as an element, or false when absent or null.
bool Member(simdjson::dom::object obj, std::string_view key, simdjson::dom::element* out);

util::Error Number(simdjson::dom::object obj, std::string_view key, std::string_view name,
                   double* out, bool* present = nullptr);
util::Error Integer(simdjson::dom::object obj, std::string_view key, std::string_view name,
                    int64_t* out, bool* present = nullptr);
util::Error Text(simdjson::dom::object obj, std::string_view key, std::string_view name,
                 std::string* out, bool* present = nullptr);
// A member that must hold an object (absent: *present false, no error).
util::Error Object(simdjson::dom::object obj, std::string_view key, std::string_view name,
                   simdjson::dom::object* out, bool* present);

}  // namespace trackers::jsonbody
