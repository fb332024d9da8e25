// Path helpers of the configuration reader: lexical cleaning (no "." or ".." parts, no
// doubled or trailing "/") and making a path absolute against a base directory.
#pragma once

#include <string>
#include <string_view>

namespace config {

// The shortest lexically equivalent path; "" becomes ".".
std::string CleanPath(std::string_view path);
// path made absolute against base (itself absolute) and cleaned.
std::string AbsolutePath(std::string_view path, std::string_view base);
// The working directory, or "." when it cannot be determined.
std::string WorkingDirectory();
// path resolved through symbolic links; empty when it cannot be resolved.
std::string ResolvePath(const std::string& path);

}  // namespace config
