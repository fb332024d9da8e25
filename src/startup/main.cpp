/*
 * Takes the process from start to shutdown. The settings tree of the process-wide reader is filled
 * either from a descriptor passed by the prefork master or from a file found on disk, and failures
 * on both ways end in a fatal log line. In the file case a change handler and a watch are added
 * before the application runs, so later edits lead to a reload.
 */
#include "startup/main.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

#include <fmt/format.h>

#include "app/app.h"
#include "logging/logger.h"
#include "startup/lenient.h"
#include "startup/reader.h"
#include "storage/mysql/register.h"

namespace startup {
namespace {

// Reads the configuration text that the prefork master passed on the descriptor named by
// fd_text, and closes the descriptor.
util::Error ReadConfigFd(const char* fd_text, std::string* out) {
  int64_t fd = -1;
  // The upper bound keeps the value inside int for the cast below: 1048576 passes, 1048577 is
  // refused.
  if (config::ParseInteger(fd_text, &fd) || fd < 0 || fd > 1 << 20) {
    return util::Error::Make(fmt::format("{}={} 不是文件描述符", app::kConfigFdEnv, fd_text));
  }
  const int in = static_cast<int>(fd);
  std::string text;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first, because close may overwrite errno before the message is built.
      int e = errno;
      ::close(in);
      return util::Error::Make(fmt::format("read fd {}: {}", in, std::strerror(e)));
    }
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(in);
  *out = std::move(text);
  return {};
}

// A prefork worker takes the text its master validated: no search and no watch.
void LoadFromMaster(const char* fd_text) {
  std::string text;
  util::Error err = ReadConfigFd(fd_text, &text);
  if (!err) err = config::Reader::Instance().Load(text);
  if (err) LOG_FATALF("配置解析失败 {}", err.Text());
}

void ReadConfigFile() {
  config::Reader& reader = config::Reader::Instance();
  for (const std::string& dir : config::kConfigPaths) reader.AddSearchDirectory(dir);
  bool not_found = false;
  util::Error err = reader.Read(&not_found);
  if (!err) return;
  if (not_found) {
    if (util::Error gen = config::GenerateConfig()) {
      LOG_ERRORF("示例配置文件生成失败: {}", gen.Text());
    }
    LOG_FATAL("未找到配置文件, 已生成示例配置文件于运行路径下");
  }
  LOG_FATALF("配置解析失败 {}", err.Text());
}

}  // namespace

void Main() {
  mysqlds::RegisterKind();
  const char* fd_text = std::getenv(app::kConfigFdEnv);
  // Both conditions count: a child without the variable searches and watches for itself like a
  // master.
  if (app::IsPreforkChild() && fd_text != nullptr) {
    LoadFromMaster(fd_text);
  } else {
    ReadConfigFile();
    config::Reader& reader = config::Reader::Instance();
    // Set before the watch starts, so that the first event already finds a handler. It runs on the
    // event thread, after the reader has tried to read the file again.
    reader.SetChangeHandler([](const std::string& event_path) {
      LOG_INFO(event_path);
      app::Reload();
    });
    reader.StartWatching();
  }
  app::Run();
  app::Shutdown();
}

}  // namespace startup
