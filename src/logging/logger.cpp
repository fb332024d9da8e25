#include "logging/logger.h"

#include <pthread.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "logging/line_queue.h"

namespace logger {
namespace {

std::atomic<int> g_threshold{static_cast<int>(Level::kDebug)};

// Line buffers of one thread are reused; one that grew beyond this is given back.
constexpr size_t kMaxKeptBuffer = 64 * 1024;

struct ThreadBuffer {
  std::string text;
  bool busy = false;
};

ThreadBuffer& LocalBuffer() {
  thread_local ThreadBuffer buffer;
  return buffer;
}

// "YYYY-MM-DD HH:MM:SS" of the local time, computed once a second per thread: the
// conversion to local time takes a process-wide lock in the C library.
struct SecondText {
  time_t second = -1;
  char text[32];
  size_t size = 0;
};

void AppendLocalTime(std::string* out) {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  thread_local SecondText cache;
  if (cache.second != tv.tv_sec) {
    std::tm tm{};
    localtime_r(&tv.tv_sec, &tm);
    auto end = fmt::format_to_n(cache.text, sizeof cache.text,
                                "{:04}-{:02}-{:02} {:02}:{:02}:{:02}", tm.tm_year + 1900,
                                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    cache.size = std::min(end.size, sizeof cache.text);
    cache.second = tv.tv_sec;
  }
  out->append(cache.text, cache.size);
  int ms = static_cast<int>(tv.tv_usec / 1000);
  const char millis[4] = {'.', static_cast<char>('0' + ms / 100),
                          static_cast<char>('0' + ms / 10 % 10), static_cast<char>('0' + ms % 10)};
  out->append(millis, sizeof millis);
}

std::string_view KnownLevelName(Level level) {
  switch (level) {
    case Level::kDebug:
      return "DEBUG";
    case Level::kInfo:
      return "INFO";
    case Level::kWarn:
      return "WARN";
    case Level::kError:
      return "ERROR";
    case Level::kDPanic:
      return "DPANIC";
    case Level::kPanic:
      return "PANIC";
    case Level::kFatal:
      return "FATAL";
  }
  return {};
}

// Time, tab, level, tab, and the caller with its tab when there is one.
void AppendHead(std::string* out, Level level, std::string_view caller) {
  AppendLocalTime(out);
  out->push_back('\t');
  std::string_view name = KnownLevelName(level);
  if (name.empty()) {
    *out += LevelName(static_cast<int>(level));
  } else {
    out->append(name);
  }
  out->push_back('\t');
  if (!caller.empty()) {
    out->append(caller);
    out->push_back('\t');
  }
}

// The source file's last directory, "/", its name, ":", line.
void AppendCaller(std::string* out, std::string_view file, int line) {
  size_t last = file.rfind('/');
  if (last != std::string_view::npos && last > 0) {
    size_t prev = file.rfind('/', last - 1);
    if (prev != std::string_view::npos) file.remove_prefix(prev + 1);
  }
  out->append(file);
  out->push_back(':');
  char digits[16];
  auto res = std::to_chars(digits, digits + sizeof digits, line);
  out->append(digits, res.ptr);
}

std::string TimeText(bool utc) {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  std::tm tm{};
  if (utc) {
    gmtime_r(&tv.tv_sec, &tm);
  } else {
    localtime_r(&tv.tv_sec, &tm);
  }
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}.{:03}", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, tv.tv_usec / 1000);
}

// Writes all of buf to fd, retrying short writes; returns 0 or the errno of the failure.
int WriteAll(int fd, std::string_view buf) {
  while (!buf.empty()) {
    ssize_t n = ::write(fd, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    buf.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

void ReportWriteError(int err) {
  std::string report = fmt::format("{} write error: {}\n", TimeText(false), std::strerror(err));
  WriteAll(STDERR_FILENO, report);
}

// Standard output of the process, shared by every thread. Never destroyed: threads may log
// while the process ends; what is queued is written at exit (and by Flush).
LineQueue& Output() {
  static LineQueue* output = [] {
    auto* made = new LineQueue([](std::string_view text) { return WriteAll(STDOUT_FILENO, text); },
                               ReportWriteError);
    std::atexit(Flush);
    pthread_atfork([] { Output().BeforeFork(); }, [] { Output().AfterForkInParent(); },
                   [] { Output().AfterForkInChild(); });
    return made;
  }();
  return *output;
}

}  // namespace

void Flush() { Output().Flush(); }

void WriteLines(std::string_view lines) { Output().Submit(lines, false); }

std::string LevelName(int level) {
  switch (level) {
    case -1:
      return "DEBUG";
    case 0:
      return "INFO";
    case 1:
      return "WARN";
    case 2:
      return "ERROR";
    case 3:
      return "DPANIC";
    case 4:
      return "PANIC";
    case 5:
      return "FATAL";
    default:
      return fmt::format("LEVEL({})", level);
  }
}

void SetLevel(int level) {
  if (level < static_cast<int>(Level::kDebug) || level > static_cast<int>(Level::kFatal)) {
    level = static_cast<int>(Level::kInfo);
  }
  g_threshold.store(level, std::memory_order_relaxed);
}

bool Enabled(Level level) {
  return static_cast<int>(level) >= g_threshold.load(std::memory_order_relaxed);
}

std::string CallerText(std::string_view file, int line) {
  std::string out;
  AppendCaller(&out, file, line);
  return out;
}

std::string FormatLine(Level level, std::string_view caller, std::string_view message) {
  std::string line;
  AppendHead(&line, level, caller);
  line += message;
  return line;
}

void Write(Level level, const char* file, int line, std::string_view message) {
  Line entry(level, file, line);
  entry.Text() += message;
  entry.Emit();
}

Line::Line(Level level, const char* file, int line) : level_(level), text_(&own_) {
  ThreadBuffer& buffer = LocalBuffer();
  if (!buffer.busy) {
    buffer.busy = true;
    borrowed_ = true;
    text_ = &buffer.text;
  }
  text_->clear();
  if (file == nullptr || *file == '\0') {
    std::string err = TimeText(true) + " Logger.check error: failed to get caller\n";
    WriteAll(STDERR_FILENO, err);
    AppendHead(text_, level, {});
    return;
  }
  AppendHead(text_, level, {});  // ends with the tab after the level
  AppendCaller(text_, file, line);
  text_->push_back('\t');
}

Line::~Line() {
  if (!borrowed_) return;
  ThreadBuffer& buffer = LocalBuffer();
  // A very long entry does not keep its memory with the thread.
  if (buffer.text.capacity() > kMaxKeptBuffer) std::string().swap(buffer.text);
  buffer.busy = false;
}

void Line::Emit() {
  std::string& text = *text_;
  text += '\n';
  // An entry above error must be on disk before its thread goes on (or ends the process).
  bool severe = static_cast<int>(level_) > static_cast<int>(Level::kError);
  Output().Submit(text, severe);
  if (severe) fsync(STDOUT_FILENO);
  if (level_ == Level::kFatal) _exit(1);
}

}  // namespace logger
