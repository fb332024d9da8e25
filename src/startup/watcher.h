// The inotify watch of the configuration file's directory: one event thread takes the
// notifications and reports those that concern the file (written, created or moved in
// under its name, or its path now resolving through symbolic links to another file). The
// name stays watched while the file is missing; a watch that fails is logged at error level.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "util/error.h"

namespace config {

class Watcher {
 public:
  // Registers the watch of file's directory before it returns, then starts the event
  // thread, which calls on_change(event_path) for every notification that concerns the
  // file. Fails when no inotify instance can be created; a directory that cannot be
  // watched is logged and gives a watcher that is not running.
  static util::Error Start(const std::string& file,
                           std::function<void(const std::string&)> on_change,
                           std::unique_ptr<Watcher>* out);
  ~Watcher();  // stops the event thread and waits for it

  bool Running() const { return running_.load(); }

 private:
  Watcher() = default;
  void Loop();
  // Handles one notification; false ends watching.
  bool Handle(uint32_t mask, const std::string& name);
  // Reports that watching ends for good: a plain error line and an error entry.
  void Failed(std::string_view why) const;

  int inotify_fd_ = -1;
  int stop_fd_ = -1;
  std::string file_;           // cleaned path of the configuration file
  std::string dir_;            // its directory
  std::string last_resolved_;  // the file's path resolved through symbolic links
  std::function<void(const std::string&)> on_change_;
  std::atomic<bool> running_{false};
  std::thread thread_;
};

}  // namespace config
