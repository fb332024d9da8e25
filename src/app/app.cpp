/*
 * Passes the lifecycle calls to the one Service instance and supplies the start-up steps that
 * depend on the process's role. InitApp opens the data sources and then sets up the identifier
 * generators; CreateApp turns the Server settings into an http::App. The master and its prefork
 * workers run the same code, and IsPreforkChild decides where they differ.
 */
#include "app/app.h"

#include "api/routes.h"
#include "app/id_order.h"
#include "app/service.h"
#include "http/prefork.h"
#include "logging/logger.h"
#include "storage/database.h"
#include "util/sonyflake.h"

namespace app {

void Run() { Service::Instance().Run(); }
void Shutdown() { Service::Instance().Shutdown(); }
// Only notifies the Service; the restart is not done in this function.
void Reload() { Service::Instance().NotifyChange(); }

void InitApp(const config::Conf& conf) {
  // A prefork worker only connects: its master has prepared the database once.
  bool worker = IsPreforkChild();
  // Without configured sources, Init gets an empty array.
  database::Init(conf.DataSources ? *conf.DataSources : toml::array());
  if (util::Error err = database::Open(worker ? database::OpenMode::kConnectOnly
                                              : database::OpenMode::kPrepare)) {
    LOG_FATAL(err.Text());
  }
  InitIdGenerator(conf);
  nanoid::Init(conf.NanoIdConfig);
}

void InitIdGenerator(const config::Conf& conf) {
  // A worker of a reload that kept the running generator takes its settings from the master.
  sonyflake::Init(IsPreforkChild() ? WorkerIdSettings(conf.SonyFlake) : conf.SonyFlake);
}

std::unique_ptr<http::App> CreateApp(const config::Conf& conf) {
  // Must precede the reads below, which dereference conf.Server.
  if (!conf.Server) LOG_FATAL("配置文件缺少 [Server] 表, 请检查配置是否有误");
  http::Settings settings;
  settings.prefork = conf.Server->PreFork;
  settings.case_sensitive = conf.Server->CaseSensitive;
  settings.strict_routing = conf.Server->StrictRouting;
  settings.server_header = conf.Server->ServerHeader;
  settings.error_handler = route::GlobalErrorHandler;
  // The setting counts whole seconds; when absent, the default of http::Settings stays.
  if (conf.Server->ReadTimeout)
    settings.read_timeout = std::chrono::seconds(*conf.Server->ReadTimeout);
  // Prefork spreads load over processes, so each worker needs just one I/O thread.
  if (IsPreforkChild()) settings.io_threads = 1;
  return std::make_unique<http::App>(std::move(settings));
}

bool IsPreforkChild() { return http::prefork::IsChild(); }

void Exec(const std::function<void()>& step) {
  if (!IsPreforkChild()) step();
}

}  // namespace app
