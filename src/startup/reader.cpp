/*
 * Holds the current settings tree and the text it came from, and replaces both together once new
 * text has parsed. Read takes the text from the found file, Load from the caller; Decode works on
 * whatever tree is current. After StartWatching, change events arrive through OnChange, which
 * reads again and then calls the handler. One mutex guards the directories, file name, text, tree
 * and handler, and is not held during file access, parsing, decoding or the handler.
 */
#include "startup/reader.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "startup/path.h"
#include "startup/plain_error.h"
#include "startup/watcher.h"

namespace config {
namespace {

// Reads the whole file; the failure carries the system's text.
util::Error ReadWholeFile(const std::string& path, std::string* out) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return util::Error::Make(fmt::format("open {}: {}", path, std::strerror(errno)));
  std::string text;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return util::Error::Make(fmt::format("read {}: {}", path, std::strerror(e)));
    }
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  *out = std::move(text);
  return {};
}

}  // namespace

Reader::Reader() : tree_(std::make_shared<const toml::table>()) {}

// Reset by hand so that the event thread is done while the mutex, tree and handler it uses still
// exist.
Reader::~Reader() { watcher_.reset(); }

Reader& Reader::Instance() {
  // Never destroyed: the event thread may still use it while the process ends.
  static Reader* reader = new Reader;
  return *reader;
}

void Reader::AddSearchDirectory(const std::string& dir) {
  AddSearchDirectory(dir, WorkingDirectory());
}

void Reader::AddSearchDirectory(const std::string& dir, const std::string& base) {
  // Made absolute before comparing, so "conf" and "./conf" count as one directory, which keeps its
  // first place in the search order.
  std::string abs = AbsolutePath(dir, base);
  std::lock_guard lock(mu_);
  for (const std::string& d : dirs_) {
    if (d == abs) return;
  }
  dirs_.push_back(std::move(abs));
}

std::vector<std::string> Reader::SearchDirectories() const {
  std::lock_guard lock(mu_);
  return dirs_;
}

util::Error Reader::Read(bool* not_found) {
  if (not_found != nullptr) *not_found = false;
  std::string file = File();
  if (file.empty()) {
    if (auto err = FindConfigFile(SearchDirectories(), &file, not_found)) return err;
    std::lock_guard lock(mu_);
    // Remembered before the file is read or parsed: a later Read goes straight to this path and
    // does not search again, even if this one fails below.
    file_ = file;
  }
  std::string text;
  if (auto err = ReadWholeFile(file, &text)) return err;
  toml::table tree;
  if (auto err = ParseText(text, &tree)) return err;
  // Reached only after a successful parse, so a broken file leaves the old tree and text in place.
  std::lock_guard lock(mu_);
  tree_ = std::make_shared<const toml::table>(std::move(tree));
  text_ = std::move(text);
  return {};
}

std::string Reader::File() const {
  std::lock_guard lock(mu_);
  return file_;
}

std::string Reader::Text() const {
  std::lock_guard lock(mu_);
  return text_;
}

util::Error Reader::Decode(Conf* conf) const {
  std::shared_ptr<const toml::table> tree;
  {
    std::lock_guard lock(mu_);
    // Copies the pointer, not the tree. A Read running meanwhile installs a new tree, and this one
    // lives until decoding ends.
    tree = tree_;
  }
  return DecodeTree(*tree, conf);
}

util::Error Reader::Load(std::string_view text) {
  toml::table tree;
  if (auto err = ParseText(text, &tree)) return err;
  std::lock_guard lock(mu_);
  tree_ = std::make_shared<const toml::table>(std::move(tree));
  // The remembered file name is not touched, so a reader filled only this way has nothing to
  // watch.
  text_ = std::string(text);
  return {};
}

void Reader::SetChangeHandler(std::function<void(const std::string&)> handler) {
  std::lock_guard lock(mu_);
  handler_ = std::move(handler);
}

void Reader::StartWatching() {
  std::string file = File();
  // A second call finds watcher_ set and does nothing.
  if (file.empty() || watcher_) return;
  auto err = Watcher::Start(
      file, [this](const std::string& path) { OnChange(path); }, &watcher_);
  if (err) {
    PlainErrorLine(err.Text());
    std::exit(1);
  }
}

bool Reader::Watching() const { return watcher_ && watcher_->Running(); }

void Reader::OnChange(const std::string& event_path) {
  // A failed read is reported, yet the handler still runs, with the previous tree current.
  if (auto err = Read()) PlainErrorLine("error reading config file: " + err.Text());
  std::function<void(const std::string&)> handler;
  {
    std::lock_guard lock(mu_);
    // Copied out so that it runs unlocked; a handler that calls Decode or File would otherwise
    // block on the mutex.
    handler = handler_;
  }
  if (handler) handler(event_path);
}

}  // namespace config
