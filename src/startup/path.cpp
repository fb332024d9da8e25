/*
 * Brings paths into one comparable form. Cleaning and joining work on the text alone, while the
 * working directory and link resolution ask the system.
 */
#include "startup/path.h"

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include <unistd.h>

namespace config {

std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  std::string out = std::filesystem::path(path).lexically_normal().string();
  // lexically_normal keeps a trailing separator ("a/b/"); the cleaned form has none.
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out.empty() ? "." : out;
}

// "./conf" against "/srv/app" gives "/srv/app/conf"; an empty path gives the cleaned base.
std::string AbsolutePath(std::string_view path, std::string_view base) {
  if (!path.empty() && path.front() == '/') return CleanPath(path);
  std::string joined(base);
  joined += '/';
  joined += path;
  return CleanPath(joined);
}

std::string WorkingDirectory() {
  // Given a null buffer, getcwd allocates the result with malloc, hence free as the deleter.
  std::unique_ptr<char, decltype(&std::free)> cwd(getcwd(nullptr, 0), &std::free);
  return cwd ? std::string(cwd.get()) : std::string(".");
}

std::string ResolvePath(const std::string& path) {
  char buf[PATH_MAX];
  if (realpath(path.c_str(), buf) == nullptr) return "";
  return buf;
}

}  // namespace config
