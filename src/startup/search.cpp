// The search for the configuration file over the search directories.
#include <fmt/format.h>

#include <sys/stat.h>

#include "startup/reader.h"

namespace config {

util::Error FindConfigFile(const std::vector<std::string>& dirs, std::string* path,
                           bool* not_found) {
  for (const std::string& dir : dirs) {
    for (const std::string& name : kConfigNames) {
      std::string candidate = dir == "/" ? "/" + name : dir + "/" + name;
      struct stat st;
      // A status that cannot be read counts as absent; directories are passed over.
      if (::stat(candidate.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
        *path = std::move(candidate);
        return {};
      }
    }
  }
  if (not_found != nullptr) *not_found = true;
  return util::Error::Make(
      fmt::format("Config File \"config\" Not Found in \"[{}]\"", fmt::join(dirs, " ")));
}

}  // namespace config
