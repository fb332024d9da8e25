/*
 * Applies the admin, metrics and token settings to the running service and to each server being
 * built. Configure must run before Equip, which picks up the metrics it made. The token and device
 * sets are shared with the servers equipped earlier, so replacing their contents reaches those as
 * well.
 */
#include "app/operations.h"

#include "admin/metrics.h"
#include "app/routes.h"
#include "http/prefork.h"
#include "util/sonyflake.h"

namespace app {

util::Error Operations::Configure(const config::Conf& conf) {
  tokens_->Set(conf.Auth ? conf.Auth->Tokens : std::vector<std::string>{});
  devices_->Set(conf.Auth ? conf.Auth->Devices : std::vector<config::DeviceCredential>{});
  if (!conf.Admin) {
    // Metrics, once made, go on counting: a listener configured again shows them whole.
    admin_.reset();
    if (http::prefork::IsChild()) {
      admin::Metrics* ignored = nullptr;
      return admin::Metrics::Enable(&ignored);  // attaches what the master handed over
    }
    return {};
  }
  admin::Metrics* metrics = nullptr;
  if (util::Error err = admin::Metrics::Enable(&metrics)) return err;
  if (http::prefork::IsChild()) return {};
  // An unchanged address text keeps the running listener, with no gap in service.
  if (admin_ && admin_->Addr() == conf.Admin->Addr) return {};
  std::unique_ptr<admin::AdminServer> fresh;
  util::Error err = admin::AdminServer::Start(conf.Admin->Addr, readiness_, metrics, &fresh);
  if (err && admin_) {
    // Perhaps the same port written otherwise: the old listener makes room.
    admin_.reset();
    err = admin::AdminServer::Start(conf.Admin->Addr, readiness_, metrics, &fresh);
  }
  if (err) return err;
  admin_ = std::move(fresh);
  return {};
}

void Operations::Equip(http::App& app, const config::Conf& conf) const {
  if (conf.Auth && (!conf.Auth->Tokens.empty() || !conf.Auth->Devices.empty())) {
    auth::UseTokenStep(app, tokens_, devices_, route::AccessRules(conf));
  }
  if (admin::Metrics* metrics = admin::Metrics::Current()) {
    app.SetObserver(metrics->RequestObserver());
  }
}

void Operations::NoteIdGenerator() const {
  // Before metrics exist this records nothing. The master's probe counts a worker ready only once
  // its slot holds 1.
  if (admin::Metrics* metrics = admin::Metrics::Current()) {
    metrics->Own().has_id_generator.store(sonyflake::HasGenerator() ? 1 : 0);
  }
}

}  // namespace app
