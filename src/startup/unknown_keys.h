// Keys of the configuration file that no setting reads: a typo such as `Adr` for `Addr`
// would otherwise leave its setting at its default without a word. Each is named by its
// dotted path as written, with the nearest known key when one is close.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <toml++/toml.h>

namespace config {

struct UnknownKey {
  std::string path;        // as written: "Server.Adr", "DataSources[0].Config.AutoSinc"
  std::string suggestion;  // the nearest known key of that table ("Addr"); empty when none is close
};

// The keys of a data-source kind's Config table; none when the kind is not known (its
// Config is then not looked into).
using KindConfigKeys = std::function<std::optional<std::vector<std::string>>(std::string_view)>;

// The unknown keys of a settings tree parsed with its keys as written, in the file's order.
std::vector<UnknownKey> FindUnknownKeys(const toml::table& tree, const KindConfigKeys& kind_keys);

// The known key closest to key (letter case aside) when it is near enough to be a typo of
// it; empty otherwise.
std::string NearestKey(std::string_view key, const std::vector<std::string>& known);

}  // namespace config
