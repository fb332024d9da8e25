#include "shared_write/worker_role.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>

#include "logging/logger.h"
#include "storage/database.h"

namespace shared_write {

std::string NewHubName() {
  std::random_device random;
  char name[64];
  std::snprintf(name, sizeof name, "orvane-location-hub-%d-%08x%08x", static_cast<int>(getpid()),
                random(), random());
  return name;
}

std::unique_ptr<WorkerRole> WorkerRole::Take(int worker_index) {
  const char* name = std::getenv(kHubNameEnv);
  if (name == nullptr || *name == '\0') return nullptr;
  // On a single server the workers' groups in flight side by side store more than one
  // group at a time would. When the server cannot tell, the writes go through the hub,
  // which is right on either.
  bool cluster = false;
  if (util::Error err = database::OnCluster(&cluster)) cluster = true;
  if (!cluster) return nullptr;
  std::unique_ptr<WorkerRole> role(new WorkerRole());
  if (worker_index != 0) {
    role->relay_ = std::make_shared<RelayClient>(name);
    database::RelayLocationWrites(role->relay_);
    return role;
  }
  Hub::Store store = [](const Request& request, std::vector<database::StoreOutcome>* outcomes) {
    return database::Exec(
        [&](database::DataBase& db) { return StoreRequest(db, request, outcomes); });
  };
  if (util::Error err = Hub::Start(name, std::move(store), &role->hub_)) {
    // The other workers then find no hub and write their reports themselves.
    LOG_WARN(err.Text());
  }
  return role;
}

void WorkerRole::End(std::chrono::milliseconds patience) {
  if (relay_) {
    database::RelayLocationWrites(nullptr);
    relay_.reset();
  }
  if (hub_) {
    hub_->Stop(patience);
    hub_.reset();
  }
}

WorkerRole::~WorkerRole() { End(std::chrono::milliseconds(0)); }

}  // namespace shared_write
