// The admin listener, apart from the API so that the API's routes, CORS step and 404s stay
// as they are: GET /healthz (alive), /readyz (ready, or 503 with a short JSON reason) and
// /metrics (the Prometheus text format). It needs no token; bind it to loopback or a
// private network.
#pragma once

#include <memory>
#include <string>

#include "admin/readiness.h"
#include "http/app.h"
#include "util/error.h"

namespace admin {

class Metrics;

class AdminServer {
 public:
  // Listens on addr and serves until destroyed. metrics may be null (then /metrics answers
  // 503).
  static util::Error Start(const std::string& addr, const Readiness& readiness, Metrics* metrics,
                           std::unique_ptr<AdminServer>* out);
  ~AdminServer();

  const std::string& Addr() const { return addr_; }
  int Port() const { return app_->LocalPort(); }

 private:
  AdminServer() = default;
  std::string addr_;
  std::unique_ptr<http::App> app_;
};

}  // namespace admin
