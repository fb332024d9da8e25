#include "app/service.h"

#include <signal.h>

#include <algorithm>
#include <thread>

#include "admin/metrics.h"
#include "api/routes.h"
#include "app/app.h"
#include "app/id_order.h"
#include "app/routes.h"
#include "app/settings_warnings.h"
#include "app/signals.h"
#include "http/banner.h"
#include "http/processor_binding.h"
#include "logging/logger.h"
#include "startup/reader.h"
#include "storage/database.h"
#include "util/sonyflake.h"
#include "util/sonyflake_shared.h"

namespace app {
namespace {

constexpr const char* kDecodeFailed = "配置文件解析失败: {}, 请检查配置是否有误";
constexpr const char* kNoServerTable = "配置文件缺少 [Server] 表, 请检查配置是否有误";
// Logged when an application is shut down: at a stop, and for the old one of a reload.
constexpr const char* kShuttingDown = "关闭服务";

[[noreturn]] void FatalListen(const util::Error& err) {
  LOG_FATALF("[x] [{}] 致命错误: {}", http::kServerName, err.Text());
  std::abort();  // not reached: a fatal entry ends the process
}

bool SameIdSettings(const config::Conf& a, const config::Conf& b) {
  auto key = [](const config::Conf& c) {
    return c.SonyFlake ? c.SonyFlake->StartTime + "/" +
                             (c.SonyFlake->MachineId ? std::to_string(*c.SonyFlake->MachineId) : "")
                       : std::string("-");
  };
  return key(a) == key(b);
}

bool SameNanoIdSettings(const config::Conf& a, const config::Conf& b) {
  auto nano = [](const config::Conf& c) {
    return c.NanoIdConfig ? c.NanoIdConfig->Sequence + "/" + std::to_string(c.NanoIdConfig->Length)
                          : std::string("-");
  };
  return nano(a) == nano(b);
}

bool SameDataSources(const config::Conf& a, const config::Conf& b) {
  if (a.DataSources.has_value() != b.DataSources.has_value()) return false;
  return !a.DataSources || *a.DataSources == *b.DataSources;
}

// The host and port of an address text, for the master's banner.
http::BannerInfo AddressInfo(const std::string& addr) {
  http::BannerInfo info;
  size_t colon = addr.rfind(':');
  info.host = colon == std::string::npos ? addr : addr.substr(0, colon);
  if (info.host.empty()) info.host = "0.0.0.0";
  if (colon != std::string::npos) info.port = std::atoi(addr.c_str() + colon + 1);
  return info;
}

int64_t RetentionDays(const config::Conf& conf) {
  return conf.Location && conf.Location->RetentionDays ? *conf.Location->RetentionDays : 0;
}

// The once-only preparation of a prefork master: create the database and synchronise the
// tables, then close again (the master serves nothing; each worker only connects) unless
// keep_open asks to keep the data sources for the master's own work. *open tells whether
// they stayed open.
util::Error PrepareStorageOnce(const config::Conf& conf, bool keep_open, bool* open) {
  if (*open) database::Close();
  database::Init(conf.DataSources ? *conf.DataSources : toml::array());
  util::Error prepared = database::Open(database::OpenMode::kPrepare);
  *open = keep_open && !prepared;
  if (!*open) database::Close();
  return prepared;
}

// A set of workers, one per usable processor, handed the validated configuration text, the
// host's identifier state and, when a reload kept them, the running generator's settings in
// place of the file's.
http::prefork::SpawnSpec WorkerSpec(const std::string& text, const shm::SharedBlock& id_state,
                                    const config::SonyFlakeConfig* kept_ids,
                                    const http::prefork::ListenerSet* listeners) {
  http::prefork::SpawnSpec spec;
  spec.count = http::UsableProcessors();
  if (listeners != nullptr) spec.listen_fds = listeners->Fds();
  spec.payload = text;
  spec.payload_env = kConfigFdEnv;
  spec.shared_fds.emplace_back(id_state.Fd(), sonyflake::kSharedStateEnv);
  spec.env.emplace_back(shared_write::kHubNameEnv, shared_write::NewHubName());
  if (kept_ids != nullptr) {
    for (auto& entry : KeptIdEnv(*kept_ids)) spec.env.push_back(std::move(entry));
  }
  // The workers count into the master's metrics.
  if (admin::Metrics* metrics = admin::Metrics::Current()) {
    spec.shared_fds.emplace_back(metrics->Fd(), admin::kMetricsFdEnv);
  }
  return spec;
}

void PrintMasterBanner(const std::string& addr, http::App& app, http::prefork::WorkerSet& set,
                       int processes) {
  http::BannerInfo info = AddressInfo(addr);
  info.handlers = app.HandlerCount();
  info.processes = processes;
  info.prefork = true;
  info.worker_pids = set.Pids();
  http::PrintBanner(info);
}

}  // namespace

Service& Service::Instance() {
  // Lives until the process ends, so that threads still running at exit never meet a
  // destroyed service.
  static Service* service = new Service();
  return *service;
}

// --- events ---

void Service::RequestStop() {
  {
    std::lock_guard lock(mu_);
    stop_requested_ = true;
  }
  cv_.notify_all();
}

void Service::SetCurrent(int g) {
  std::lock_guard lock(mu_);
  current_gen_ = g;
}

void Service::Ended(int g, const util::Error& outcome) {
  {
    std::lock_guard lock(mu_);
    if (g != current_gen_ || ended_) return;
    ended_ = outcome;
  }
  cv_.notify_all();
}

void Service::Watch(http::App& app, int g) {
  app.OnStopped([this, g](const util::Error& err) {
    if (err) Ended(g, err);
  });
}

void Service::Watch(http::prefork::WorkerSet& set, int g) {
  set.OnExit([this, g](const util::Error& outcome) { Ended(g, outcome); });
}

// --- building blocks ---

std::unique_ptr<http::App> Service::Build(const config::Conf& conf) {
  std::unique_ptr<http::App> app = CreateApp(conf);
  middleware::UseCorsMiddleWare(*app);
  ops_.Equip(*app, conf);
  route::SetupRoute(*app, conf);
  app->OnListen([] {
    Exec([] { LOG_INFO("[√] [服务启动完成]"); });
    return util::Error();
  });
  return app;
}

void Service::OpenStorage(const config::Conf& conf, bool worker) {
  auto change = ops_.Readiness().StorageChange();
  database::Init(conf.DataSources ? *conf.DataSources : toml::array());
  storage_open_ = true;
  storage_counted_ = admin::Metrics::Current() != nullptr;
  if (util::Error err = database::Open(worker ? database::OpenMode::kConnectOnly
                                              : database::OpenMode::kPrepare)) {
    LOG_FATAL(err.Text());
  }
}

void Service::CloseStorage() {
  if (!storage_open_) return;
  auto change = ops_.Readiness().StorageChange();
  database::Close();
  storage_open_ = false;
}

void Service::ProbeSingle() {
  ops_.NoteIdGenerator();
  ops_.Readiness().SetProbe([]() -> util::Error {
    if (util::Error err = database::Ping()) return err;
    if (!sonyflake::HasGenerator()) return util::Error::Make("no identifier generator");
    return {};
  });
}

void Service::WatchStorage(bool active) {
  if (IsPreforkChild()) return;
  if (!storage_watch_) {
    storage_watch_ = std::make_unique<outage::StorageWatch>([this]() -> std::optional<util::Error> {
      auto use = ops_.Readiness().TryStorageUse();
      if (!use.owns_lock()) return std::nullopt;
      return database::Ping();
    });
  }
  storage_watch_->SetActive(active);
}

void Service::KeepListeners(const std::string& addr, int count) {
  if (listeners_ && listeners_->Serves(addr, count)) return;
  // Sockets on another address go: the workers still draining hold their own copies.
  listeners_.reset();
  // On failure the workers open sockets of their own and report why they cannot.
  (void)http::prefork::ListenerSet::Open(addr, count, &listeners_);
}

void Service::ProbeMaster(std::vector<pid_t> pids) {
  ops_.Readiness().SetProbe([pids = std::move(pids)]() -> util::Error {
    if (util::Error err = database::Ping()) return err;
    admin::Metrics* metrics = admin::Metrics::Current();
    if (metrics == nullptr) return {};
    // Every worker of the current set serves and has its identifier generator.
    for (pid_t pid : pids) {
      bool ready = false;
      for (const admin::ProcessSlot& slot : metrics->Block().processes) {
        if (slot.pid.load() == pid) ready = slot.has_id_generator.load() == 1;
      }
      if (!ready) return util::Error::Make("worker " + std::to_string(pid) + " not ready");
    }
    return {};
  });
}

util::Error Service::StartSingle(const config::Conf& conf) {
  {
    auto change = ops_.Readiness().StorageChange();
    InitApp(conf);
  }
  storage_open_ = true;
  storage_counted_ = admin::Metrics::Current() != nullptr;
  retention_.Configure(RetentionDays(conf));
  ProbeSingle();
  std::unique_ptr<http::App> app = Build(conf);
  if (util::Error err = app->Bind(conf.Server->Addr)) return err;
  int g = ++next_gen_;
  Watch(*app, g);
  SetCurrent(g);
  if (util::Error err = app->Serve()) return err;
  app_ = std::move(app);
  mode_ = Mode::kSingle;
  return {};
}

util::Error Service::StartMaster(const config::Conf& conf, const std::string& text,
                                 bool fatal_storage) {
  // What must run once (creating the database, synchronising the tables) runs here;
  // every worker then only connects.
  util::Error prepared;
  {
    auto change = ops_.Readiness().StorageChange();
    retention_.Stop();
    prepared = PrepareStorageOnce(conf, RetentionDays(conf) > 0, &master_storage_open_);
  }
  if (prepared) {
    if (fatal_storage) LOG_FATAL(prepared.Text());
    return prepared;
  }
  retention_.Configure(RetentionDays(conf));
  if (!id_state_) {
    if (util::Error err = sonyflake::CreateSharedState(&id_state_)) return err;
  }
  std::unique_ptr<http::App> app = Build(conf);  // never listens; counts the handlers
  KeepListeners(conf.Server->Addr, http::UsableProcessors());
  http::prefork::SpawnSpec spec = WorkerSpec(
      text, *id_state_, ids_kept_ && conf.SonyFlake ? &*conf.SonyFlake : nullptr, listeners_.get());
  std::unique_ptr<http::prefork::WorkerSet> set;
  if (util::Error err = http::prefork::WorkerSet::Start(spec, &set)) return err;
  int g = ++next_gen_;
  Watch(*set, g);
  SetCurrent(g);
  PrintMasterBanner(conf.Server->Addr, *app, *set, spec.count);
  ProbeMaster(set->Pids());
  app_ = std::move(app);
  workers_ = std::move(set);
  mode_ = Mode::kMaster;
  return {};
}

void Service::StartWorker(const config::Conf& conf) {
  http::prefork::PinToOneProcessor();
  InitApp(conf);
  storage_open_ = true;
  write_role_ = shared_write::WorkerRole::Take(http::prefork::WorkerIndex());
  ops_.NoteIdGenerator();
  std::unique_ptr<http::App> app = Build(conf);
  http::ListenOptions options;
  options.prefork_worker = true;
  options.adopt_fd = http::prefork::InheritedListener();
  options.banner = false;
  if (util::Error err = app->Bind(conf.Server->Addr, options)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    FatalListen(err);
  }
  http::prefork::WatchParent();
  int g = ++next_gen_;
  Watch(*app, g);
  SetCurrent(g);
  if (util::Error err = app->Serve()) FatalListen(err);
  http::prefork::NotifyReady();
  app_ = std::move(app);
  mode_ = Mode::kWorker;
}

// --- Run and Shutdown ---

void Service::Run() {
  InstallStopSignals([](int) { Service::Instance().RequestStop(); });
  {
    std::lock_guard op(op_mu_);
    config::Conf conf;
    std::string text = config::Reader::Instance().Text();
    if (util::Error err = config::Reader::Instance().Decode(&conf)) {
      LOG_FATALF(kDecodeFailed, err.Text());
    }
    if (!conf.Server) LOG_FATAL(kNoServerTable);
    ShutdownLocked();
    conf_ = conf;
    text_ = text;
    // Workers take the text their master has warned about already.
    if (!IsPreforkChild()) WarnAboutSettings(conf_, text_);
    if (util::Error err = ops_.Configure(conf_)) FatalListen(err);
    if (IsPreforkChild()) {
      StartWorker(conf_);
    } else if (conf_.Server->PreFork) {
      if (util::Error err = StartMaster(conf_, text, true)) FatalListen(err);
    } else {
      if (util::Error err = StartSingle(conf_)) FatalListen(err);
    }
    WatchStorage(true);
  }
  util::Error outcome;
  {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return stop_requested_ || ended_.has_value(); });
    if (!stop_requested_ && ended_) outcome = *ended_;
  }
  std::lock_guard op(op_mu_);
  if (mode_ == Mode::kMaster && !stop_requested_) {
    // The first worker has ended: the others go too, and its outcome is the master's.
    workers_->KillAll();
    workers_->WaitAll(std::chrono::seconds(5));
  }
  if (outcome) FatalListen(outcome);
}

void Service::Shutdown() {
  std::lock_guard op(op_mu_);
  ShutdownLocked();
}

void Service::ShutdownLocked() {
  if (mode_ == Mode::kNone) return;
  WatchStorage(false);
  // A load balancer stops sending before the connections close.
  ops_.Readiness().SetDraining(true);
  SetCurrent(-1);  // what ends from here on is expected
  LOG_INFO(kShuttingDown);
  retention_.Stop();
  if (mode_ == Mode::kMaster) {
    if (master_storage_open_) database::Close();
    master_storage_open_ = false;
    // New connections are refused from here on, as they are when the workers close
    // sockets of their own; each worker drains its own connections within its limit.
    listeners_.reset();
    if (workers_) workers_->Signal(SIGTERM);
    for (auto& r : retired_) r.set->Signal(SIGTERM);
    auto limit = kShutdownTimeout + std::chrono::seconds(3);
    if (workers_ && !workers_->WaitAll(limit)) {
      workers_->KillAll();
      workers_->WaitAll(std::chrono::seconds(2));
    }
    for (auto& r : retired_) {
      if (!r.set->WaitAll(limit)) r.set->KillAll();
    }
    retired_.clear();
    return;
  }
  // Stop accepting and let the requests in flight finish, then close the data sources.
  const auto drain_start = std::chrono::steady_clock::now();
  if (util::Error err = app_->Shutdown(kShutdownTimeout)) LOG_FATAL(err.Text());
  if (write_role_) {
    // The set's other workers drain from the same signal on, each within the same limit:
    // the hub serves them until then at most.
    auto left = kShutdownTimeout - (std::chrono::steady_clock::now() - drain_start);
    write_role_->End(std::max(std::chrono::duration_cast<std::chrono::milliseconds>(left),
                              std::chrono::milliseconds(0)));
    write_role_.reset();
  }
  CloseStorage();
}

// --- reload ---

void Service::NotifyChange() {
  std::lock_guard lock(reload_mu_);
  reload_pending_ = true;
  last_change_ = std::chrono::steady_clock::now();
  if (!reload_thread_) {
    reload_thread_ = true;
    std::thread([this] {
      for (;;) {
        {
          std::unique_lock l(reload_mu_);
          reload_cv_.wait(l, [this] { return reload_pending_; });
          // Wait until the notifications of one save have stopped coming.
          while (std::chrono::steady_clock::now() - last_change_ < kReloadQuietPeriod) {
            reload_cv_.wait_until(l, last_change_ + kReloadQuietPeriod);
          }
          reload_pending_ = false;
        }
        ApplyReload();
      }
    }).detach();
  }
  reload_cv_.notify_all();
}

void Service::ApplyReload() {
  std::lock_guard op(op_mu_);
  {
    std::lock_guard lock(mu_);
    if (stop_requested_ || ended_) return;
  }
  // Workers serve the settings their master handed over and do not follow the file.
  if (mode_ == Mode::kNone || mode_ == Mode::kWorker) return;
  config::Conf next;
  std::string text = config::Reader::Instance().Text();
  if (util::Error err = config::Reader::Instance().Decode(&next)) {
    LOG_ERRORF(kDecodeFailed, err.Text());
    return;
  }
  if (!next.Server) {
    LOG_ERROR(kNoServerTable);
    return;
  }
  // The running generator: a single process's own, or the one its workers were given.
  std::optional<config::SonyFlakeConfig> running_ids = conf_.SonyFlake;
  if (mode_ == Mode::kSingle && !sonyflake::HasGenerator()) running_ids.reset();
  bool ids_kept = KeepIdOrder(running_ids, &next.SonyFlake);
  // About the settings that apply: a start time the running generator kept is not the file's.
  WarnAboutSettings(next, text);
  PruneRetired();
  WatchStorage(false);
  // Tokens apply from the next request on, also on connections of the server that drains.
  if (util::Error err = ops_.Configure(next)) {
    LOG_ERRORF("[x] [admin] 重载失败: {}", err.Text());
  }
  // Pools count into the metrics that existed when they were made: metrics made since (an
  // [Admin] added now) see the database figures once the data sources are opened anew.
  const bool uncounted_storage = admin::Metrics::Current() != nullptr && !storage_counted_;
  ops_.Readiness().SetDraining(true);
  if (mode_ == Mode::kSingle && !next.Server->PreFork) {
    ReloadSingle(next, uncounted_storage);
  } else if (mode_ == Mode::kMaster && next.Server->PreFork) {
    ReloadMaster(next, text, ids_kept);
  } else {
    SwitchMode(next, text, ids_kept);
  }
  ops_.Readiness().SetDraining(false);
  WatchStorage(true);
}

void Service::ReloadSingle(const config::Conf& next, bool reopen_storage) {
  std::unique_ptr<http::App> fresh = Build(next);
  http::ListenOptions options;
  int adopted = -1;
  if (next.Server->Addr == conf_.Server->Addr) {
    // The same socket goes on listening: connections queued in it are not lost.
    adopted = app_->DupListener();
    options.adopt_fd = adopted;
  }
  if (util::Error err = fresh->Bind(next.Server->Addr, options)) {
    LOG_ERRORF("[x] [{}] 重载失败: {}", http::kServerName, err.Text());
    return;
  }
  bool same_storage = SameDataSources(conf_, next) && !reopen_storage;
  int g = ++next_gen_;
  Watch(*fresh, g);
  SetCurrent(g);
  // The old application is shut down from here on; the new one's lines follow.
  LOG_INFO(kShuttingDown);
  if (same_storage) {
    (void)fresh->Serve();  // both serve until the old one has drained
    if (util::Error err = app_->Shutdown(kShutdownTimeout)) LOG_ERROR(err.Text());
  } else {
    // New connections wait in the listener's queue while the old server drains and the
    // data sources are replaced.
    if (util::Error err = app_->Shutdown(kShutdownTimeout)) LOG_ERROR(err.Text());
    retention_.Stop();
    CloseStorage();
    OpenStorage(next, false);
    (void)fresh->Serve();
  }
  // A new limit applies from the next run, which comes soon after the change.
  retention_.Configure(RetentionDays(next));
  // A generator made anew starts its sequence again in the current time unit: it is
  // replaced only when its settings changed, so unchanged settings never repeat an id.
  if (!SameIdSettings(conf_, next)) InitIdGenerator(next);
  if (!SameNanoIdSettings(conf_, next)) nanoid::Init(next.NanoIdConfig);
  std::unique_ptr<http::App> old = std::move(app_);
  app_ = std::move(fresh);
  conf_ = next;
  old.reset();
  LOG_INFO("[√] [配置已重新加载]");
}

void Service::ReloadMaster(const config::Conf& next, const std::string& text, bool ids_kept) {
  util::Error prepared;
  {
    auto change = ops_.Readiness().StorageChange();
    retention_.Stop();
    prepared = PrepareStorageOnce(next, RetentionDays(next) > 0, &master_storage_open_);
  }
  if (prepared) {
    LOG_ERRORF("[x] [{}] 重载失败: {}", http::kServerName, prepared.Text());
    return;
  }
  retention_.Configure(RetentionDays(next));
  // The new set serves beside the old one while that drains; both draw from one state
  // and, on the same address, accept from the same sockets.
  KeepListeners(next.Server->Addr, http::UsableProcessors());
  http::prefork::SpawnSpec spec = WorkerSpec(
      text, *id_state_, ids_kept && next.SonyFlake ? &*next.SonyFlake : nullptr, listeners_.get());
  std::unique_ptr<http::prefork::WorkerSet> set;
  util::Error err = http::prefork::WorkerSet::Start(spec, &set);
  if (!err) err = set->WaitReady();
  if (err) {
    LOG_ERRORF("[x] [{}] 重载失败: {}", http::kServerName, err.Text());
    return;  // the new set (if any) is killed as it goes
  }
  int g = ++next_gen_;
  Watch(*set, g);
  SetCurrent(g);
  // The old workers stop accepting, finish what they serve and exit.
  LOG_INFO(kShuttingDown);
  workers_->Signal(SIGTERM);
  retired_.push_back({std::move(workers_)});
  workers_ = std::move(set);
  app_ = Build(next);
  conf_ = next;
  ids_kept_ = ids_kept;
  text_ = text;
  PrintMasterBanner(next.Server->Addr, *app_, *workers_, spec.count);
  ProbeMaster(workers_->Pids());
  LOG_INFO("[√] [配置已重新加载]");
}

void Service::SwitchMode(const config::Conf& next, const std::string& text, bool ids_kept) {
  config::Conf previous = conf_;
  std::string previous_text = text_;
  bool previous_ids_kept = ids_kept_;
  ShutdownLocked();
  auto start = [&](const config::Conf& conf, const std::string& t) {
    return conf.Server->PreFork ? StartMaster(conf, t, false) : StartSingle(conf);
  };
  conf_ = next;
  text_ = text;
  ids_kept_ = ids_kept;
  if (util::Error err = start(next, text)) {
    LOG_ERRORF("[x] [{}] 重载失败: {}", http::kServerName, err.Text());
    conf_ = previous;
    text_ = previous_text;
    ids_kept_ = previous_ids_kept;
    if (util::Error again = start(previous, previous_text)) FatalListen(again);
    return;
  }
  LOG_INFO("[√] [配置已重新加载]");
}

void Service::PruneRetired() {
  std::erase_if(retired_,
                [](const RetiredSet& r) { return r.set->WaitAll(std::chrono::milliseconds(0)); });
}

}  // namespace app
