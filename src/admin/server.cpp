/*
 * Runs a small HTTP server for health, readiness and metrics. Start builds the app, registers the
 * routes, binds and serves; destroying the object shuts the app down. Work that may take time is
 * offloaded from the single io thread, and the answer is then written through the context given to
 * the offloaded function. A scrape reads the shared block and /proc afresh, so no figures are kept
 * between requests.
 */
#include "admin/server.h"

#include <unistd.h>

#include "admin/exposition.h"
#include "admin/metrics.h"
#include "http/json_writer.h"
#include "logging/logger.h"

namespace admin {
namespace {

// The limit handed to Shutdown when the server is destroyed.
constexpr std::chrono::seconds kStopLimit{2};

std::vector<pid_t> ServingPids(const MetricBlock& block) {
  // This process first: the start time is its own.
  std::vector<pid_t> pids{getpid()};
  for (pid_t pid : LivePids(block)) {
    // This process may also hold a gauge slot and so turn up among the live pids; a second entry
    // would count its CPU time and memory twice.
    if (pid != pids.front()) pids.push_back(pid);
  }
  return pids;
}

// The handlers keep readiness by reference and metrics by pointer, so both must outlive the app.
void Routes(http::App& app, const Readiness& readiness, Metrics* metrics) {
  app.Get("/healthz", [](http::Ctx& ctx) -> util::Error {
    ctx.SetHeader("Content-Type", "text/plain; charset=utf-8");
    ctx.SetBody("ok");
    return {};
  });
  app.Get("/readyz", [&readiness](http::Ctx& ctx) -> util::Error {
    // The probe may wait on the network: in a coroutine, so that /metrics still answers.
    ctx.Offload([&readiness](http::Ctx& c) -> util::Error {
      util::Error err = readiness.Check();
      std::string body;
      json::Writer w(&body);
      w.BeginObject();
      w.Key("status");
      w.String(err ? "not ready" : "ready");
      if (err) {
        w.Key("reason");
        w.String(err.Text());
      }
      w.EndObject();
      // An error converts to true, so 503 goes with "not ready". The status alone tells a load
      // balancer enough; the body gives the reason.
      c.Status(err ? 503 : 200);
      c.SetHeader("Content-Type", "application/json");
      c.SetBody(std::move(body));
      return {};
    });
    return {};
  });
  app.Get("/metrics", [metrics](http::Ctx& ctx) -> util::Error {
    ctx.Offload([metrics](http::Ctx& c) -> util::Error {
      if (metrics == nullptr) {
        c.Status(503);
        c.SetBody("metrics unavailable");
        return {};
      }
      std::string body;
      // Reserved ahead to spare repeated growth while the text is appended.
      body.reserve(16384);
      WriteExposition(metrics->Block(), ReadProcessFigures(ServingPids(metrics->Block())), &body);
      c.SetHeader("Content-Type", kExpositionContentType);
      c.SetBody(std::move(body));
      return {};
    });
    return {};
  });
}

}  // namespace

// *out is set once binding and serving have both succeeded. On an early return the half-built
// server is destroyed here, which runs the same shutdown as a normal end.
util::Error AdminServer::Start(const std::string& addr, const Readiness& readiness,
                               Metrics* metrics, std::unique_ptr<AdminServer>* out) {
  std::unique_ptr<AdminServer> server(new AdminServer());
  server->addr_ = addr;
  http::Settings settings;
  // With one io thread, a handler that blocked would hold up the other endpoints, hence the
  // Offload calls in Routes.
  settings.io_threads = 1;
  settings.case_sensitive = true;
  // Errors (an unknown path, a method not allowed) answer as plain text with their status.
  settings.error_handler = [](http::Ctx& ctx, const util::Error& err) {
    // An error that carries no status of its own answers 500.
    ctx.Status(err.IsStatusError() ? err.StatusCode() : 500);
    ctx.SetHeader("Content-Type", "text/plain; charset=utf-8");
    ctx.SetBody(err.Text());
    return util::Error();
  };
  server->app_ = std::make_unique<http::App>(std::move(settings));
  Routes(*server->app_, readiness, metrics);
  http::ListenOptions options;
  options.banner = false;
  if (util::Error err = server->app_->Bind(addr, options)) return err;
  if (util::Error err = server->app_->Serve()) return err;
  LOG_DEBUGF("[admin] 管理端口 {}", addr);
  *out = std::move(server);
  return {};
}

AdminServer::~AdminServer() {
  // app_ is null if the object goes away before Start has made the app. The outcome is dropped, as
  // a destructor cannot return it.
  if (app_) (void)app_->Shutdown(kStopLimit);
}

}  // namespace admin
