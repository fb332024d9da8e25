/*
 * Maps data-source type names to factories and owns the drivers built from the configuration.
 * Register fills the maps, Init turns the enabled entries into drivers, and Open, Ping and Close
 * then go through all of them in configuration order. Exec, OnCluster and RelayLocationWrites use
 * only the first driver. The registry has no lock of its own, so Register and Init must not
 * overlap with other calls.
 */
#include <cctype>
#include <map>
#include <utility>

#include "logging/logger.h"
#include "storage/database.h"

namespace database {
namespace {

struct Registry {
  std::map<std::string, Factory> kinds;  // SupportDataSources
  // std::less<> lets ConfigKeys search with a string_view without building a string.
  std::map<std::string, std::vector<std::string>, std::less<>> config_keys;
  std::vector<std::unique_ptr<DataBase>> drivers;
};

// Built on the first call, so Register also works from the static initialisers of other source
// files.
Registry& Instance() {
  static Registry registry;
  return registry;
}

// The entry's members, decoded leniently: a value of the wrong kind leaves its member empty.
struct Entry {
  std::string type;
  bool enable = false;
};

// A node that is no table gives an empty type and enable false. Keys match in any ASCII case, so
// "Type" and "type" are the same member.
Entry DecodeEntry(const toml::node& node) {
  Entry entry;
  const toml::table* table = node.as_table();
  if (table == nullptr) return entry;
  for (const auto& [key, value] : *table) {
    std::string name(key.str());
    // tolower is undefined for negative values, which a plain char may hold for non-ASCII bytes.
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name == "type") {
      if (const auto* s = value.as_string()) entry.type = s->get();
    } else if (name == "enable") {
      if (const auto* b = value.as_boolean()) entry.enable = b->get();
    }
  }
  return entry;
}

}  // namespace

util::Error DataBase::RecordLocations(std::span<const model::LocationRecord>,
                                      std::vector<StoreOutcome>*) {
  return util::Error::Make("数据源不支持批量上报");
}

util::Error DataBase::TakeRetentionLease(std::string_view, std::chrono::seconds, bool* taken) {
  *taken = false;
  return util::Error::Make("数据源不支持定位记录保留期限");
}

util::Error DataBase::DeleteLocationsBefore(std::string_view, std::string_view, size_t,
                                            std::chrono::seconds, bool* held, uint64_t* deleted) {
  *held = false;
  *deleted = 0;
  return util::Error::Make("数据源不支持定位记录保留期限");
}

// Succeeds, unlike its neighbours: the base class never grants a lease, so there is nothing to
// give back.
util::Error DataBase::ReleaseRetentionLease(std::string_view) { return {}; }

util::Error DataBase::GetLatestLocations(std::string_view, std::vector<model::LocationRecord>*) {
  return util::Error::Make("数据源不支持查询最新定位");
}

void Register(std::string name, Factory factory, std::vector<std::string> config_keys) {
  // name is copied as the key here and moved from only in the next statement, so the two must keep
  // this order. Registering a name again replaces its entry.
  Instance().config_keys[name] = std::move(config_keys);
  Instance().kinds[std::move(name)] = std::move(factory);
}

std::optional<std::vector<std::string>> ConfigKeys(std::string_view type) {
  const Registry& r = Instance();
  auto it = r.config_keys.find(type);
  if (it == r.config_keys.end()) return std::nullopt;
  return it->second;
}

size_t EnabledEntries(const toml::array& entries) {
  size_t n = 0;
  for (const toml::node& node : entries) n += DecodeEntry(node).enable ? 1 : 0;
  return n;
}

void Init(const toml::array& entries) {
  Registry& r = Instance();
  r.drivers.clear();
  r.drivers.reserve(r.kinds.size());
  LOG_DEBUG("[数据源] 初始化");
  for (const toml::node& node : entries) {
    Entry entry = DecodeEntry(node);
    auto kind = r.kinds.find(entry.type);
    // The type is checked before enable, so a disabled entry must name a registered type too.
    if (kind == r.kinds.end()) {
      LOG_FATALF("不支持的数据源类型 {}", entry.type);
    }
    if (entry.enable) r.drivers.push_back(kind->second(node));
  }
}

// Stops at the first failure; drivers opened before it stay open until Close.
util::Error Open(OpenMode mode) {
  for (auto& db : Instance().drivers) {
    if (util::Error err = db->Open(mode)) return err;
  }
  return {};
}

void Close() {
  // Errors are discarded so that each driver gets its turn to close.
  for (auto& db : Instance().drivers) (void)db->Close();
}

util::Error Ping() {
  for (auto& db : Instance().drivers) {
    if (util::Error err = db->Ping()) return err;
  }
  return {};
}

util::Error OnCluster(bool* cluster) {
  *cluster = false;
  auto& drivers = Instance().drivers;
  return drivers.empty() ? util::Error() : drivers.front()->OnCluster(cluster);
}

void RelayLocationWrites(std::shared_ptr<LocationRelay> relay) {
  auto& drivers = Instance().drivers;
  if (!drivers.empty()) drivers.front()->RelayLocationWrites(std::move(relay));
}

// With two enabled entries, fn runs on the first listed one only.
util::Error Exec(const std::function<util::Error(DataBase&)>& fn) {
  auto& drivers = Instance().drivers;
  if (drivers.empty()) {
    LOG_ERROR("[database] 没有可用的数据源");
    return util::Error::Make("[database] 没有可用的数据源");
  }
  return fn(*drivers.front());
}

}  // namespace database
