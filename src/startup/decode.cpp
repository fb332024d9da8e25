// Decoding of the settings tree into Conf: keys meet members without regard to letter case,
// values convert leniently, and every error is gathered into one failure.
#include <algorithm>
#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "device/device_id.h"
#include "startup/lenient.h"
#include "startup/reader.h"
#include "startup/settings.h"

namespace config {
namespace {

using Errors = std::vector<std::string>;

// The sizes are compared first because this form of std::equal reads b for as long as a runs. The
// casts keep bytes above 127 from reaching std::tolower as negative numbers, for which its result
// is undefined.
bool SameKey(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// A table without any leaf below it counts as absent: such tables are dropped, at every
// depth. Arrays are leaves and are kept as they are.
toml::table WithoutEmptyTables(const toml::table& table) {
  toml::table out;
  for (auto&& [key, value] : table) {
    if (const auto* t = value.as_table()) {
      // The emptiness test follows the recursive call, so it works upwards: if Admin holds only a
      // table Extra without keys, Extra is dropped first, then Admin, and the section counts as
      // not given.
      toml::table sub = WithoutEmptyTables(*t);
      if (!sub.empty()) out.insert_or_assign(key, std::move(sub));
    } else {
      // Named copy: clang 14 cannot capture a structured binding in a lambda.
      const toml::key& name = key;
      value.visit([&](const auto& node) { out.insert_or_assign(name, node); });
    }
  }
  return out;
}

// Returns the first match in the table's iteration order, so of two keys that differ only in case,
// such as Addr and addr, one is read and the other is not looked at. The pointer leads into the
// table and is valid only while that table lives.
const toml::node* Find(const toml::table& table, std::string_view key) {
  for (auto&& [k, v] : table) {
    if (SameKey(k.str(), key)) return &v;
  }
  return nullptr;
}

// The Convert overloads share one name so that the type of out picks the conversion. A failure is
// added to errs under the setting's path and decoding goes on, so one run can report several bad
// values.
void Convert(const toml::node& v, std::string* out, const std::string& path, Errors* errs) {
  if (auto err = ToText(v, out)) errs->push_back(fmt::format("'{}' {}", path, err.Text()));
}
void Convert(const toml::node& v, bool* out, const std::string& path, Errors* errs) {
  if (auto err = ToFlag(v, out)) errs->push_back(fmt::format("'{}' {}", path, err.Text()));
}
void Convert(const toml::node& v, int64_t* out, const std::string& path, Errors* errs) {
  if (auto err = ToInteger(v, out)) errs->push_back(fmt::format("'{}' {}", path, err.Text()));
}
void Convert(const toml::node& v, std::optional<int64_t>* out, const std::string& path,
             Errors* errs) {
  // Converts into a local first: a value that fails leaves the member as it was, and a 0 in the
  // file stays distinct from an absent setting.
  int64_t i = out->value_or(0);
  if (auto err = ToInteger(v, &i)) {
    errs->push_back(fmt::format("'{}' {}", path, err.Text()));
  } else {
    *out = i;
  }
}

// Decodes the section's table (if the tree has one) into *record, creating it when absent.
template <typename R>
void DecodeSection(const toml::table& tree, const settings::Section& section,
                   std::span<const settings::Field<R>> fields, std::optional<R>* record,
                   Errors* errs) {
  const toml::node* node = Find(tree, section.key);
  if (node == nullptr) return;
  const toml::table* table = node->as_table();
  if (table == nullptr) {
    errs->push_back(fmt::format("'{}' expected a table, got {}", section.key, KindName(*node)));
    return;
  }
  // An existing record is kept, so decoding onto a filled Conf changes only the fields the file
  // gives.
  if (!record->has_value()) record->emplace();
  // The loop runs over the known fields, not over the file's keys, so a key that no field names is
  // ignored without an error.
  for (const settings::Field<R>& field : fields) {
    const toml::node* value = Find(*table, field.key);
    if (value == nullptr) continue;
    std::string path = fmt::format("{}.{}", section.key, field.key);
    R& rec = **record;
    // Visiting field.member yields a member pointer of its real type, which selects the matching
    // Convert overload at compile time.
    std::visit([&](auto member) { Convert(*value, &(rec.*member), path, errs); }, field.member);
  }
}

void DecodeDataSources(const toml::table& tree, std::optional<toml::array>* list, Errors* errs) {
  const std::string_view key = settings::kDataSources.key;
  const toml::node* node = Find(tree, key);
  if (node == nullptr) return;
  toml::array entries;
  if (const auto* table = node->as_table()) {
    entries.push_back(*table);  // a single table stands for a list of one entry
  } else if (const auto* array = node->as_array()) {
    for (std::size_t i = 0; i < array->size(); ++i) {
      const toml::node& entry = *array->get(i);
      if (const auto* t = entry.as_table()) {
        entries.push_back(*t);
      } else {
        errs->push_back(fmt::format("'{}[{}]' expected a table, got {}", key, i, KindName(entry)));
      }
    }
  } else {
    // This branch returns before the assignment at the end, so the current list stays untouched.
    errs->push_back(fmt::format("'{}' expected a list of tables, got {}", key, KindName(*node)));
    return;
  }
  // Entries are written position by position: later entries of a longer current list stay.
  if (list->has_value()) {
    // With three entries in the current list and one in the file, i takes 1 and 2: the result is
    // the file's entry followed by the old second and third.
    for (std::size_t i = entries.size(); i < (*list)->size(); ++i) {
      (*list)->get(i)->visit([&](const auto& n) { entries.push_back(n); });
    }
  }
  *list = std::move(entries);
}

// [Auth] Tokens: a list of non-empty texts.
void DecodeTokens(const toml::table& table, AuthConfig* auth, Errors* errs) {
  const toml::node* tokens = Find(table, "Tokens");
  if (tokens == nullptr) return;
  const toml::array* list = tokens->as_array();
  if (list == nullptr) {
    errs->push_back(
        fmt::format("'Auth.Tokens' expected a list of texts, got {}", KindName(*tokens)));
    return;
  }
  // Cleared only once a list is found: without a Tokens key the earlier tokens stay, while a list
  // replaces them as a whole instead of by position as the data sources do.
  auth->Tokens.clear();
  for (std::size_t i = 0; i < list->size(); ++i) {
    // Read strictly, without Convert: a bare 1234 is an error here, where a text setting such as
    // Admin.Addr would accept it as "1234". The index in the message counts the file's entries,
    // including those skipped.
    const auto* text = list->get(i)->as_string();
    if (text == nullptr || text->get().empty()) {
      errs->push_back(fmt::format("'Auth.Tokens[{}]' expected a non-empty text", i));
      continue;
    }
    auth->Tokens.push_back(text->get());
  }
}

// [Auth] Devices: an array of tables { Id, Token }, both non-empty texts, the Id a valid
// device id. A token names one credential only: it may not repeat another device's token
// or a shared token.
void DecodeDevices(const toml::table& table, AuthConfig* auth, Errors* errs) {
  const toml::node* node = Find(table, "Devices");
  if (node == nullptr) return;
  const toml::array* list = node->as_array();
  if (list == nullptr) {
    errs->push_back(
        fmt::format("'Auth.Devices' expected a list of tables, got {}", KindName(*node)));
    return;
  }
  auth->Devices.clear();
  for (std::size_t i = 0; i < list->size(); ++i) {
    const toml::table* entry = list->get(i)->as_table();
    if (entry == nullptr) {
      errs->push_back(
          fmt::format("'Auth.Devices[{}]' expected a table, got {}", i, KindName(*list->get(i))));
      continue;
    }
    DeviceCredential device;
    bool ok = true;
    // Both keys are checked before the entry is given up, so an entry lacking Id and Token yields
    // two errors.
    for (auto [key, member] : {std::pair{"Id", &device.Id}, std::pair{"Token", &device.Token}}) {
      const toml::node* value = Find(*entry, key);
      const auto* text = value ? value->as_string() : nullptr;
      if (text == nullptr || text->get().empty()) {
        errs->push_back(fmt::format("'Auth.Devices[{}].{}' expected a non-empty text", i, key));
        ok = false;
      } else {
        *member = text->get();
      }
    }
    if (!ok) continue;
    if (util::Error err = device::CheckDeviceId(device.Id)) {
      errs->push_back(fmt::format("'Auth.Devices[{}].Id' {}", i, err.Text()));
      continue;
    }
    // Compares with the shared tokens and the devices accepted so far: of two entries with the
    // same token the first is kept and the second reported. Only tokens are compared, so two
    // entries may carry the same Id.
    bool reused =
        std::find(auth->Tokens.begin(), auth->Tokens.end(), device.Token) != auth->Tokens.end();
    for (const DeviceCredential& other : auth->Devices)
      reused = reused || other.Token == device.Token;
    if (reused) {
      errs->push_back(fmt::format(
          "'Auth.Devices[{}].Token' is already the token of another entry of [Auth]", i));
      continue;
    }
    auth->Devices.push_back(std::move(device));
  }
}

// [Admin] and [Auth]: optional tables of the operations settings.
void DecodeOperations(const toml::table& tree, Conf* conf, Errors* errs) {
  if (const toml::node* node = Find(tree, "Admin")) {
    const toml::table* table = node->as_table();
    if (table == nullptr) {
      errs->push_back(fmt::format("'Admin' expected a table, got {}", KindName(*node)));
    } else {
      if (!conf->Admin) conf->Admin.emplace();
      if (const toml::node* addr = Find(*table, "Addr")) {
        Convert(*addr, &conf->Admin->Addr, "Admin.Addr", errs);
      }
    }
  }
  if (const toml::node* node = Find(tree, "Auth")) {
    const toml::table* table = node->as_table();
    if (table == nullptr) {
      errs->push_back(fmt::format("'Auth' expected a table, got {}", KindName(*node)));
      return;
    }
    if (!conf->Auth) conf->Auth.emplace();
    // Tokens must be decoded before Devices, because DecodeDevices checks each device's token
    // against auth->Tokens.
    DecodeTokens(*table, &*conf->Auth, errs);
    DecodeDevices(*table, &*conf->Auth, errs);
  }
}

}  // namespace

// Decodes onto whatever conf already holds and does not stop at the first error. conf is written
// along the way, so when an error is returned it holds the values that did convert.
util::Error DecodeTree(const toml::table& tree, Conf* conf) {
  const toml::table settings = WithoutEmptyTables(tree);
  Errors errs;
  DecodeSection<ServerConfig>(settings, settings::kServer, settings::kServerFields, &conf->Server,
                              &errs);
  DecodeDataSources(settings, &conf->DataSources, &errs);
  DecodeSection<config::NanoIdConfig>(settings, settings::kNanoId, settings::kNanoIdFields,
                                      &conf->NanoIdConfig, &errs);
  DecodeSection<config::JwtConfig>(settings, settings::kJwt, settings::kJwtFields, &conf->JwtConfig,
                                   &errs);
  DecodeSection<SonyFlakeConfig>(settings, settings::kSonyFlake, settings::kSonyFlakeFields,
                                 &conf->SonyFlake, &errs);
  DecodeSection<LocationConfig>(settings, settings::kLocation, settings::kLocationFields,
                                &conf->Location, &errs);
  DecodeSection<MapConfig>(settings, settings::kMap, settings::kMapFields, &conf->Map, &errs);
  // The value checks read conf rather than the file, so they follow the decoding of their section
  // and also cover a value kept from before. The match is exact: "WGS84" is an error, although
  // keys ignore case.
  if (conf->Location && !conf->Location->Coordinates.empty() &&
      conf->Location->Coordinates != "wgs84" && conf->Location->Coordinates != "gcj02") {
    errs.push_back(fmt::format("'Location.Coordinates' '{}' is neither 'wgs84' nor 'gcj02'",
                               conf->Location->Coordinates));
  }
  DecodeOperations(settings, conf, &errs);
  // An absent id passes unchecked, and both ends of the range are allowed: 0 is accepted, -1 is
  // not. A text "-1" is caught too, since Convert has already made it a number.
  if (conf->SonyFlake && conf->SonyFlake->MachineId &&
      (*conf->SonyFlake->MachineId < 0 || *conf->SonyFlake->MachineId > settings::kMaxMachineId)) {
    errs.push_back(fmt::format("'SonyFlake.MachineId' {} is outside 0-{}",
                               *conf->SonyFlake->MachineId, settings::kMaxMachineId));
  }
  if (conf->Location && conf->Location->RetentionDays &&
      (*conf->Location->RetentionDays < 0 ||
       *conf->Location->RetentionDays > settings::kMaxRetentionDays)) {
    errs.push_back(fmt::format("'Location.RetentionDays' {} is outside 0-{}",
                               *conf->Location->RetentionDays, settings::kMaxRetentionDays));
  }
  if (conf->Server && conf->Server->ReadTimeout &&
      (*conf->Server->ReadTimeout < 0 || *conf->Server->ReadTimeout > settings::kMaxReadTimeout)) {
    errs.push_back(fmt::format("'Server.ReadTimeout' {} is outside 0-{}",
                               *conf->Server->ReadTimeout, settings::kMaxReadTimeout));
  }
  if (errs.empty()) return {};
  // Sorting makes the message independent of the decoding order above. The order is that of text,
  // so 'Auth.Tokens[10]' comes before 'Auth.Tokens[2]'.
  std::sort(errs.begin(), errs.end());
  std::string text = fmt::format("{} error(s) decoding:\n", errs.size());
  for (const std::string& e : errs) text += "\n* " + e;
  return util::Error::Make(std::move(text));
}

}  // namespace config
