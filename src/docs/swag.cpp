#include "docs/swag.h"

#include <map>
#include <mutex>
#include <shared_mutex>

#include "logging/logger.h"

namespace swag {
namespace {

struct Registry {
  std::shared_mutex mu;
  std::map<std::string, Swagger*, std::less<>> docs;
};

// Built on first use, so documents that register from static initialisers in other files
// find it ready whatever the order of initialisation.
Registry& TheRegistry() {
  static Registry registry;
  return registry;
}

}  // namespace

void Register(std::string_view name, Swagger* doc) {
  Registry& r = TheRegistry();
  std::unique_lock lock(r.mu);
  if (doc == nullptr) LOG_FATAL("swag: register of a null document");
  if (!r.docs.emplace(std::string(name), doc).second) {
    LOG_FATALF("swag: register called twice for swag {}", name);
  }
}

util::Error ReadDoc(std::string_view name, std::string* out) {
  Swagger* doc = nullptr;
  {
    Registry& r = TheRegistry();
    std::shared_lock lock(r.mu);
    auto it = r.docs.find(name);
    if (it != r.docs.end()) doc = it->second;
  }
  if (doc == nullptr) {
    return util::Error::Make(fmt::format("no swag named \"{}\" was registered", name));
  }
  *out = doc->ReadDoc();
  return {};
}

}  // namespace swag
