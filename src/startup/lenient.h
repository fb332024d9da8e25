// Lenient conversions of settings-tree values to the types of record members: text, flag
// and integer accept each other's forms (a flag as "1"/"0", an integer from text with a
// base prefix, ...). Used by the configuration decoder and by kinds decoding their settings.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <toml++/toml.h>

#include "util/error.h"

namespace config {

// The kind of a value as named in decoding errors ("text", "integer", "table", ...).
std::string_view KindName(const toml::node& value);

// Each returns a failure whose text describes the value that did not convert (without the
// member's name); on failure *out is unchanged.
util::Error ToText(const toml::node& value, std::string* out);
util::Error ToFlag(const toml::node& value, bool* out);
util::Error ToInteger(const toml::node& value, int64_t* out);

// Reads a signed 64-bit integer whose base a "0x", "0o", "0b" or leading "0" prefix sets
// (decimal otherwise); "_" may separate digits. Empty text is not accepted here.
util::Error ParseInteger(std::string_view text, int64_t* out);

}  // namespace config
