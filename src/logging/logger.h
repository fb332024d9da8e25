// The process-wide logger: one tab-separated line per entry on standard output
// (local time to the millisecond, level, caller dir/file:line, message), a threshold
// held atomically, and a fatal level that ends the process with status 1.
#pragma once

#include <iterator>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace logger {

enum class Level : int {
  kDebug = -1,
  kInfo = 0,
  kWarn = 1,
  kError = 2,
  kDPanic = 3,
  kPanic = 4,
  kFatal = 5,
};

// The name of a level as it appears in a line ("INFO", or "LEVEL(%d)" outside the seven).
std::string LevelName(int level);

// Sets the threshold: entries below it are dropped. A number outside the seven levels makes
// the threshold info.
void SetLevel(int level);
inline void SetLevel(Level level) { SetLevel(static_cast<int>(level)); }

// True when an entry of this level passes the threshold.
bool Enabled(Level level);

// Writes one entry (already formatted) for the statement at file:line. A fatal entry ends the
// process with status 1 after the line is written.
void Write(Level level, const char* file, int line, std::string_view message);

// Returns once every entry made so far is written. Entries go out through a writer thread
// (see line_queue.h).
void Flush();

// Queues text made of whole lines for standard output, after the entries made before it:
// for output that is not an entry (the storage notices, the banner).
void WriteLines(std::string_view lines);

// The caller element of a line: the source file's last directory, "/", its name, ":", line.
std::string CallerText(std::string_view file, int line);

// Formats the line that Write emits, without the trailing newline (exposed for tests).
std::string FormatLine(Level level, std::string_view caller, std::string_view message);

template <typename... Args>
std::string Format(fmt::format_string<Args...> f, Args&&... args) {
  return fmt::format(f, std::forward<Args>(args)...);
}

// One entry being built: the head (time, level, caller) is written into the calling
// thread's reused line buffer when it is made, the message is appended, and Emit hands
// the whole line to standard output, never split. A line started while the thread's
// buffer is in use (a nested entry) gets a buffer of its own.
class Line {
 public:
  Line(Level level, const char* file, int line);
  ~Line();
  Line(const Line&) = delete;
  Line& operator=(const Line&) = delete;
  std::string& Text() { return *text_; }
  void Emit();

 private:
  Level level_;
  std::string* text_;
  std::string own_;
  bool borrowed_ = false;
};

// The template form: the message is formatted straight into the entry's line buffer.
template <typename... Args>
void WriteFormatted(Level level, const char* file, int line, fmt::format_string<Args...> f,
                    Args&&... args) {
  Line entry(level, file, line);
  fmt::format_to(std::back_inserter(entry.Text()), f, std::forward<Args>(args)...);
  entry.Emit();
}

}  // namespace logger

// Plain-message and template forms; the template uses {} placeholders. The level test comes
// before any formatting.
// A fatal entry always passes: the threshold never names a level above fatal.
#define ORVANE_LOG_AT(level, msg)                        \
  do {                                                   \
    if (::logger::Enabled(level)) {                      \
      ::logger::Write(level, __FILE__, __LINE__, (msg)); \
    }                                                    \
  } while (0)

#define LOG_DEBUG(msg) ORVANE_LOG_AT(::logger::Level::kDebug, msg)
#define LOG_INFO(msg) ORVANE_LOG_AT(::logger::Level::kInfo, msg)
#define LOG_WARN(msg) ORVANE_LOG_AT(::logger::Level::kWarn, msg)
#define LOG_ERROR(msg) ORVANE_LOG_AT(::logger::Level::kError, msg)
#define LOG_FATAL(msg) ORVANE_LOG_AT(::logger::Level::kFatal, msg)
#define ORVANE_LOGF_AT(level, ...)                                      \
  do {                                                                  \
    if (::logger::Enabled(level)) {                                     \
      ::logger::WriteFormatted(level, __FILE__, __LINE__, __VA_ARGS__); \
    }                                                                   \
  } while (0)

#define LOG_DEBUGF(...) ORVANE_LOGF_AT(::logger::Level::kDebug, __VA_ARGS__)
#define LOG_INFOF(...) ORVANE_LOGF_AT(::logger::Level::kInfo, __VA_ARGS__)
#define LOG_WARNF(...) ORVANE_LOGF_AT(::logger::Level::kWarn, __VA_ARGS__)
#define LOG_ERRORF(...) ORVANE_LOGF_AT(::logger::Level::kError, __VA_ARGS__)
#define LOG_FATALF(...) ORVANE_LOGF_AT(::logger::Level::kFatal, __VA_ARGS__)
