// The running application behind Run, Shutdown and Reload: the current settings, server,
// prefork workers and data sources, changed by one operation at a time. A single process
// serves itself; a prefork master supervises worker sets; a worker serves its share.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/operations.h"
#include "http/app.h"
#include "http/prefork.h"
#include "http/prefork_listeners.h"
#include "outage/storage_watch.h"
#include "retention/runner.h"
#include "shared_write/worker_role.h"
#include "shm/shared_block.h"
#include "startup/conf.h"
#include "storage/database.h"
#include "util/error.h"

namespace app {

// How long a save's notifications are gathered into one reload.
inline constexpr std::chrono::milliseconds kReloadQuietPeriod{200};
inline constexpr std::chrono::seconds kShutdownTimeout{5};

class Service {
 public:
  static Service& Instance();

  void Run();
  void Shutdown();
  // A configuration change: schedules one reload after the quiet period.
  void NotifyChange();
  // SIGTERM/SIGINT: makes Run return so that Main shuts down.
  void RequestStop();

 private:
  enum class Mode { kNone, kSingle, kMaster, kWorker };

  void ApplyReload();
  // The steps below run with op_mu_ held.
  void ShutdownLocked();
  util::Error StartSingle(const config::Conf& conf);
  util::Error StartMaster(const config::Conf& conf, const std::string& text, bool fatal_storage);
  void StartWorker(const config::Conf& conf);
  // reopen_storage: the data sources are opened anew even when their settings are the same
  // (metrics made since they were opened count only what pools made from now on do).
  void ReloadSingle(const config::Conf& next, bool reopen_storage);
  // ids_kept: the reload kept the running identifier settings against the file's (they are
  // in next), so new workers are handed them.
  void ReloadMaster(const config::Conf& next, const std::string& text, bool ids_kept);
  void SwitchMode(const config::Conf& next, const std::string& text, bool ids_kept);
  // Opens the data sources of conf in this process; a failure is fatal.
  void OpenStorage(const config::Conf& conf, bool worker);
  void CloseStorage();
  // Builds the server with its CORS step, routes and on-listen hook.
  std::unique_ptr<http::App> Build(const config::Conf& conf);
  // Makes generation g the one whose failures end Run.
  void Watch(http::App& app, int g);
  void Watch(http::prefork::WorkerSet& set, int g);
  void SetCurrent(int g);
  void Ended(int g, const util::Error& outcome);
  void PruneRetired();

  // Sets the readiness probe of a single process, or of a master whose current workers
  // are pids.
  void ProbeSingle();
  void ProbeMaster(std::vector<pid_t> pids);
  // Keeps listeners_ serving addr for count workers: the same sockets while they do,
  // otherwise new ones.
  void KeepListeners(const std::string& addr, int count);
  // Logs the data sources' outages while this process serves (never in a prefork worker).
  void WatchStorage(bool active);

  std::mutex op_mu_;  // one Run/Shutdown/Reload step at a time
  Operations ops_;    // admin listener, metrics, access tokens
  Mode mode_ = Mode::kNone;
  config::Conf conf_;
  std::string text_;       // the configuration text conf_ was decoded from
  bool ids_kept_ = false;  // conf_.SonyFlake is the running generator's, not text_'s
  std::unique_ptr<http::App> app_;
  // A prefork worker's part in its set's location writes.
  std::unique_ptr<shared_write::WorkerRole> write_role_;
  struct RetiredSet {
    std::unique_ptr<http::prefork::WorkerSet> set;
  };
  std::unique_ptr<http::prefork::WorkerSet> workers_;
  std::vector<RetiredSet> retired_;
  // The workers' listening sockets, kept while the address stays so that each new set
  // takes them over; none when they could not be opened (the workers open their own).
  std::unique_ptr<http::prefork::ListenerSet> listeners_;
  // The identifier state every worker set of this master draws from; made with the first set.
  std::unique_ptr<shm::SharedBlock> id_state_;
  std::unique_ptr<outage::StorageWatch> storage_watch_;
  bool storage_open_ = false;
  bool storage_counted_ = false;  // the open data sources were made while metrics existed
  // A prefork master keeps the data sources it prepared open for the retention runner.
  bool master_storage_open_ = false;
  // Deletes reports older than the retention limit, in a single process or a prefork
  // master (one process per host); stopped while the data sources change.
  retention::Runner retention_{database::Exec};
  int next_gen_ = 0;

  std::mutex mu_;  // the events Run waits for
  std::condition_variable cv_;
  bool stop_requested_ = false;
  int current_gen_ = -1;
  std::optional<util::Error> ended_;

  std::mutex reload_mu_;  // the pending reload
  std::condition_variable reload_cv_;
  bool reload_pending_ = false;
  bool reload_thread_ = false;
  std::chrono::steady_clock::time_point last_change_;
};

}  // namespace app
