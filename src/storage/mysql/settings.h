// The settings of a mysql data-source entry (its Config table): the connection strings,
// the first naming the primary, and AutoSync, which is stored and not consulted.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <toml++/toml.h>

namespace mysqlds {

struct Config {
  std::vector<std::string> DataSources;
  bool AutoSync = false;

  std::string_view Name() const { return "mysql"; }
};

// The keys DecodeConfig reads.
inline const std::vector<std::string> kConfigKeys = {"DataSources", "AutoSync"};

// Decodes the Config member of an entry leniently: keys match without regard to case, a
// value of the wrong kind leaves its member empty, a list element that is not a text
// becomes the empty text. Nothing is reported.
Config DecodeConfig(const toml::node& entry);

}  // namespace mysqlds
