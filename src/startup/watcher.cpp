#include "startup/watcher.h"

#include <cerrno>
#include <climits>
#include <cstring>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <fmt/format.h>

#include "logging/logger.h"
#include "startup/path.h"
#include "startup/plain_error.h"

namespace config {

util::Error Watcher::Start(const std::string& file,
                           std::function<void(const std::string&)> on_change,
                           std::unique_ptr<Watcher>* out) {
  std::unique_ptr<Watcher> w(new Watcher);
  w->inotify_fd_ = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (w->inotify_fd_ < 0) return util::Error::Make(std::strerror(errno));
  w->stop_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (w->stop_fd_ < 0) return util::Error::Make(std::strerror(errno));
  w->file_ = CleanPath(file);
  std::size_t slash = w->file_.rfind('/');
  w->dir_ = slash == std::string::npos ? "." : (slash == 0 ? "/" : w->file_.substr(0, slash));
  w->last_resolved_ = ResolvePath(w->file_);
  w->on_change_ = std::move(on_change);
  // The directory is watched rather than the file, so that a file replaced, removed and
  // created again, or moved in under the name, is still seen.
  if (inotify_add_watch(w->inotify_fd_, w->dir_.c_str(),
                        IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO | IN_CREATE |
                            IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF) < 0) {
    // The service runs on without noticing changes; the operator must know.
    LOG_ERRORF("[配置] 无法监视配置文件目录 {}: {}, 修改配置文件不会生效", w->dir_,
               std::strerror(errno));
    *out = std::move(w);
    return {};
  }
  w->running_ = true;
  w->thread_ = std::thread([raw = w.get()] { raw->Loop(); });
  *out = std::move(w);
  return {};
}

Watcher::~Watcher() {
  if (thread_.joinable()) {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(stop_fd_, &one, sizeof one);
    thread_.join();
  }
  if (inotify_fd_ >= 0) ::close(inotify_fd_);
  if (stop_fd_ >= 0) ::close(stop_fd_);
}

void Watcher::Loop() {
  alignas(inotify_event) char buf[16 * (sizeof(inotify_event) + NAME_MAX + 1)];
  for (;;) {
    pollfd fds[2] = {{inotify_fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      Failed(std::strerror(errno));
      break;
    }
    if (fds[1].revents != 0) break;
    ssize_t n = ::read(inotify_fd_, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      Failed(std::strerror(errno));
      break;
    }
    bool go_on = true;
    for (ssize_t off = 0; go_on && off < n;) {
      const auto* ev = reinterpret_cast<const inotify_event*>(buf + off);
      // The name is padded with NUL bytes up to ev->len.
      std::string name = ev->len > 0 ? std::string(ev->name) : std::string();
      go_on = Handle(ev->mask, name);
      off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
    }
    if (!go_on) break;
  }
  running_ = false;
}

void Watcher::Failed(std::string_view why) const {
  PlainErrorLine(fmt::format("watcher error: {}", why));
  LOG_ERRORF("[配置] 配置文件 {} 的监视已停止: {}, 之后的修改不会生效", file_, why);
}

bool Watcher::Handle(uint32_t mask, const std::string& name) {
  if (mask & IN_Q_OVERFLOW) {
    Failed("inotify event queue overflowed");
    return false;
  }
  // The directory itself went away (removed, moved, or its file system unmounted): the
  // file's path names nothing that this watch sees any more.
  if (mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) {
    Failed(fmt::format("目录 {} 已不存在或已移走", dir_));
    return false;
  }
  std::string path = name.empty() ? dir_ : (dir_ == "/" ? "/" + name : dir_ + "/" + name);
  const bool created = (mask & (IN_CREATE | IN_MOVED_TO)) != 0;
  const bool written = (mask & IN_MODIFY) != 0;
  const bool is_file = CleanPath(path) == file_;

  std::string resolved = ResolvePath(file_);
  if ((is_file && (written || created)) || (!resolved.empty() && resolved != last_resolved_)) {
    last_resolved_ = resolved;
    on_change_(path);
  }
  // A removed file is not the end: the name stays watched, and a file created or moved in
  // under it later is read again.
  return true;
}

}  // namespace config
