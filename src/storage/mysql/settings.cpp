/*
 * Reads the settings of a data-source entry out of its parsed TOML tree. Anything absent or of the
 * wrong kind keeps the default from Config, so the caller has to check the result itself.
 */
#include "storage/mysql/settings.h"

namespace mysqlds {
namespace {

// Folds only A-Z, so other bytes must match exactly.
bool KeyIs(std::string_view key, std::string_view name) {
  if (key.size() != name.size()) return false;
  for (size_t i = 0; i < key.size(); ++i) {
    char a = key[i], b = name[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
    if (a != b) return false;
  }
  return true;
}

// When several keys differ only in case, the first in iteration order wins. The result points into
// table and is valid only as long as that node.
const toml::node* Member(const toml::table& table, std::string_view name) {
  for (const auto& [key, value] : table) {
    if (KeyIs(key.str(), name)) return &value;
  }
  return nullptr;
}

}  // namespace

Config DecodeConfig(const toml::node& entry) {
  Config config;
  const toml::table* table = entry.as_table();
  if (table == nullptr) return config;
  const toml::node* conf = Member(*table, "Config");
  if (conf == nullptr || conf->as_table() == nullptr) return config;
  if (const toml::node* list = Member(*conf->as_table(), "DataSources")) {
    if (const toml::array* array = list->as_array()) {
      for (const toml::node& element : *array) {
        const auto* text = element.as_string();
        // A placeholder keeps the later strings at their positions: ["a", 5, "b"] gives "a", "",
        // "b".
        config.DataSources.push_back(text != nullptr ? text->get() : std::string());
      }
    }
  }
  if (const toml::node* sync = Member(*conf->as_table(), "AutoSync")) {
    if (const auto* flag = sync->as_boolean()) config.AutoSync = flag->get();
  }
  return config;
}

}  // namespace mysqlds
