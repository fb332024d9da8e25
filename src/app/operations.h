// What the operations settings add to the running service: the admin listener with its
// readiness state and the metrics, and the API's access tokens. Configure applies the
// settings of one Run or reload; the service asks it for the token set, the request
// observer and the readiness state while it builds and drains servers.
#pragma once

#include <memory>
#include <string>

#include "admin/readiness.h"
#include "admin/server.h"
#include "auth/gate.h"
#include "http/app.h"
#include "startup/conf.h"
#include "util/error.h"

namespace app {

class Operations {
 public:
  // Makes the metrics once the admin listener is configured, starts, moves or stops the
  // admin listener (never in a prefork worker) and replaces the token set. On a failure
  // (the admin address cannot be listened on) the error is returned; the previous listener
  // stays unless it held that port.
  util::Error Configure(const config::Conf& conf);

  // Adds the token step (when tokens are configured) and the request observer (when
  // metrics exist) to a server that is being built; call after the CORS step.
  void Equip(http::App& app, const config::Conf& conf) const;

  admin::Readiness& Readiness() { return readiness_; }
  // Records in this process's metrics whether it has an identifier generator (a prefork
  // master reads it from its workers).
  void NoteIdGenerator() const;

 private:
  admin::Readiness readiness_;
  std::shared_ptr<auth::TokenSet> tokens_ = std::make_shared<auth::TokenSet>();
  std::shared_ptr<auth::DeviceSet> devices_ = std::make_shared<auth::DeviceSet>();
  std::unique_ptr<admin::AdminServer> admin_;
};

}  // namespace app
