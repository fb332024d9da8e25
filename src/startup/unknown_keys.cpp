/*
 * Walks a parsed settings tree and gathers the keys that match no known name, ASCII letter case
 * aside. FindUnknownKeys drives one Finder: Root sorts out the top-level keys and passes their
 * values to Members, or to DataSources and Entry, which go down to each entry's Config. Unknown
 * stores every finding with a source position, and Take puts them in order at the end, so it must
 * follow Root. A known key whose value is not of the expected shape, such as a number in place of
 * a table, gives no finding.
 */
#include "startup/unknown_keys.h"

#include <algorithm>
#include <span>

#include <absl/strings/ascii.h>
#include <fmt/format.h>

#include "startup/settings.h"

namespace config {
namespace {

std::string Lower(std::string_view s) {
  std::string out(s);
  absl::AsciiStrToLower(&out);
  return out;
}

// Levenshtein distance of two short texts.
size_t Distance(std::string_view a, std::string_view b) {
  // A single row of the edit table is kept: after pass i, row[j] is the distance between the first
  // i characters of a and the first j of b. It starts as the distances from the empty text, j
  // insertions each.
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      size_t above = row[j];
      // At this point row[j] still belongs to the previous pass and row[j - 1] to this one;
      // diagonal is the previous pass's row[j - 1], saved before it was overwritten. "adr" against
      // "addr" ends at 1.
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

template <typename R>
std::vector<std::string> KeysOf(std::span<const settings::Field<R>> fields) {
  std::vector<std::string> keys;
  for (const auto& f : fields) keys.emplace_back(f.key);
  return keys;
}

// The known keys of each top-level table; DataSources entries are looked into apart.
struct Section {
  std::string key;
  std::vector<std::string> members;
};

// Built on the first call and shared afterwards. The empty member list of the data sources is not
// consulted, because Root branches off before it looks at members.
const std::vector<Section>& Sections() {
  static const std::vector<Section> sections = {
      {std::string(settings::kServer.key), KeysOf<ServerConfig>(settings::kServerFields)},
      {std::string(settings::kDataSources.key), {}},
      {std::string(settings::kNanoId.key), KeysOf<NanoIdConfig>(settings::kNanoIdFields)},
      {std::string(settings::kJwt.key), KeysOf<JwtConfig>(settings::kJwtFields)},
      {std::string(settings::kSonyFlake.key), KeysOf<SonyFlakeConfig>(settings::kSonyFlakeFields)},
      {std::string(settings::kLocation.key), KeysOf<LocationConfig>(settings::kLocationFields)},
      {std::string(settings::kMap.key), KeysOf<MapConfig>(settings::kMapFields)},
      {"Admin", {"Addr"}},
      {"Auth", {"Tokens", "Devices"}},
  };
  return sections;
}

// Gives the known spelling, not the one in the file, so callers can compare it exactly: a key
// written "config" comes back as "Config". The pointer points into known and lasts no longer than
// that list.
const std::string* Match(std::string_view key, const std::vector<std::string>& known) {
  std::string lower = Lower(key);
  for (const std::string& k : known) {
    if (Lower(k) == lower) return &k;
  }
  return nullptr;
}

class Finder {
 public:
  explicit Finder(const KindConfigKeys& kind_keys) : kind_keys_(kind_keys) {}

  void Root(const toml::table& tree) {
    std::vector<std::string> names;
    for (const Section& s : Sections()) names.push_back(s.key);
    for (auto&& [key, value] : tree) {
      const std::string* known = Match(key.str(), names);
      if (known == nullptr) {
        Unknown(std::string(key.str()), key.str(), value, names);
        continue;
      }
      if (*known == settings::kDataSources.key) {
        DataSources(std::string(key.str()), value);
        continue;
      }
      // The search cannot miss: known points into names, which was copied from this same list.
      const Section& section = *std::find_if(Sections().begin(), Sections().end(),
                                             [&](const Section& s) { return s.key == *known; });
      if (const toml::table* table = value.as_table()) {
        Members(*table, std::string(key.str()), section.members);
      }
    }
  }

  // In the order of the file (the tables keep their keys sorted).
  std::vector<UnknownKey> Take() {
    std::stable_sort(found_.begin(), found_.end(), [](const Placed& a, const Placed& b) {
      return a.line != b.line ? a.line < b.line : a.column < b.column;
    });
    std::vector<UnknownKey> out;
    // The findings are moved out of found_, so a second call would not give them again.
    for (Placed& p : found_) out.push_back(std::move(p.key));
    return out;
  }

 private:
  // Accepts a lone table as well as an array of them; only the array form puts an index in the
  // path. Elements that are not tables are skipped but still counted, so the index is the
  // element's place in the file.
  void DataSources(const std::string& path, const toml::node& value) {
    if (const toml::table* entry = value.as_table()) return Entry(*entry, path);
    if (const toml::array* list = value.as_array()) {
      for (size_t i = 0; i < list->size(); ++i) {
        if (const toml::table* entry = list->get(i)->as_table()) {
          Entry(*entry, fmt::format("{}[{}]", path, i));
        }
      }
    }
  }

  void Entry(const toml::table& entry, const std::string& path) {
    static const std::vector<std::string> kEntryKeys = {"Type", "Enable", "Config"};
    std::string type;
    // Type is fetched before the loop because the table iterates in key order, where "Config"
    // comes before "Type", and the Config check needs it.
    if (const toml::node* t = Find(entry, "Type")) {
      if (const auto* text = t->as_string()) type = text->get();
    }
    for (auto&& [key, value] : entry) {
      const std::string* known = Match(key.str(), kEntryKeys);
      std::string here = fmt::format("{}.{}", path, key.str());
      if (known == nullptr) {
        Unknown(here, key.str(), value, kEntryKeys);
        continue;
      }
      if (*known != "Config") continue;
      const toml::table* config = value.as_table();
      std::optional<std::vector<std::string>> keys = kind_keys_(type);
      // An empty list differs from no list: it makes every key of Config unknown, while no list
      // skips the table.
      if (config != nullptr && keys) Members(*config, here, *keys);
    }
  }

  // TOML keys are case-sensitive, so two spellings of one name can stand side by side; the first
  // in the table's order is taken.
  static const toml::node* Find(const toml::table& table, std::string_view name) {
    for (auto&& [key, value] : table) {
      if (Lower(key.str()) == Lower(name)) return &value;
    }
    return nullptr;
  }

  void Members(const toml::table& table, const std::string& path,
               const std::vector<std::string>& known) {
    for (auto&& [key, value] : table) {
      if (Match(key.str(), known) != nullptr) continue;
      Unknown(fmt::format("{}.{}", path, key.str()), key.str(), value, known);
    }
  }

  void Unknown(std::string path, std::string_view key, const toml::node& value,
               const std::vector<std::string>& known) {
    // This is where the value begins, not the key; it serves only to sort the findings.
    const toml::source_position at = value.source().begin;
    found_.push_back({{std::move(path), NearestKey(key, known)}, at.line, at.column});
  }

  struct Placed {
    UnknownKey key;
    uint32_t line = 0;
    uint32_t column = 0;
  };
  // Held by reference, so the caller's function must outlive the Finder.
  const KindConfigKeys& kind_keys_;
  std::vector<Placed> found_;
};

}  // namespace

std::string NearestKey(std::string_view key, const std::vector<std::string>& known) {
  const std::string lower = Lower(key);
  std::string best;
  size_t best_distance = 0;
  for (const std::string& k : known) {
    size_t d = Distance(lower, Lower(k));
    // Near enough to be a typo: one edit in short keys, about one in three in longer ones.
    size_t limit = std::max<size_t>(1, std::min(lower.size(), k.size()) / 3);
    // "adr" against "addr" has distance 1 and limit max(1, 3 / 3) = 1, so it is suggested. On
    // equal distances the earlier known key stays.
    if (d <= limit && (best.empty() || d < best_distance)) {
      best = k;
      best_distance = d;
    }
  }
  return best;
}

std::vector<UnknownKey> FindUnknownKeys(const toml::table& tree, const KindConfigKeys& kind_keys) {
  Finder finder(kind_keys);
  finder.Root(tree);
  return finder.Take();
}

}  // namespace config
