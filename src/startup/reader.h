// The configuration reader: searches the configuration directories for the file, reads it
// as TOML into the settings tree (keys lower-cased at every depth), decodes the tree into
// Conf with lenient conversions, and watches the file's directory through inotify.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <toml++/toml.h>

#include "startup/conf.h"
#include "util/error.h"

namespace config {

// The directories searched, in order.
inline const std::vector<std::string> kConfigPaths = {".", "./conf", "/config"};
// The file names tried in every search directory, in order; all are read as TOML.
inline const std::vector<std::string> kConfigNames = {
    "config.json",  "config.toml", "config.yaml", "config.yml",    "config.properties",
    "config.props", "config.prop", "config.hcl",  "config.tfvars", "config.dotenv",
    "config.env",   "config.ini",  "config"};

// Decodes a settings tree into conf, writing over what it holds: members whose keys are
// absent keep their values, so decode into a fresh Conf to drop what a changed file no
// longer has. The failure text begins "%d error(s) decoding:".
util::Error DecodeTree(const toml::table& tree, Conf* conf);
// Parses TOML text into a settings tree with every key lower-cased; the failure text is
// "While parsing config: ...".
util::Error ParseText(std::string_view text, toml::table* tree);
// The same with the keys as written (for messages that name them); false when the text is
// no valid TOML.
bool ParseTextAsWritten(std::string_view text, toml::table* tree);

// Searches dirs (absolute) in order for the first of kConfigNames that exists and is not a
// directory. not_found is set when none has one.
util::Error FindConfigFile(const std::vector<std::string>& dirs, std::string* path,
                           bool* not_found);

class Watcher;

class Reader {
 public:
  Reader();
  ~Reader();  // stops watching and waits for a running change handler
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // The process-wide reader; it lives until the process ends.
  static Reader& Instance();

  // Adds dir made absolute against the working directory (or base) and cleaned, unless
  // the list holds it already.
  void AddSearchDirectory(const std::string& dir);
  void AddSearchDirectory(const std::string& dir, const std::string& base);
  std::vector<std::string> SearchDirectories() const;
  // Searches (unless a file is remembered), reads and parses. not_found is set when no file
  // exists in any search directory. A failure keeps the previous settings tree.
  util::Error Read(bool* not_found = nullptr);
  // The remembered file's absolute path; empty before a successful search.
  std::string File() const;
  // The text of the file as last read successfully.
  std::string Text() const;
  // Decodes the current settings tree into conf.
  util::Error Decode(Conf* conf) const;
  // Replaces the settings tree from text (a prefork worker takes the master's text).
  util::Error Load(std::string_view text);

  void SetChangeHandler(std::function<void(const std::string& event_path)> handler);
  // Registers the watch of the remembered file's directory and returns; the event thread
  // re-reads the file after a change and calls the change handler. Does nothing without a
  // remembered file. Ends the process with status 1 when no watcher can be created.
  void StartWatching();
  // True while the event thread takes notifications (it stops when the file is removed
  // and on a watcher error).
  bool Watching() const;

 private:
  void OnChange(const std::string& event_path);

  mutable std::mutex mu_;
  std::vector<std::string> dirs_;
  std::string file_;
  std::string text_;
  std::shared_ptr<const toml::table> tree_;
  std::function<void(const std::string&)> handler_;
  std::unique_ptr<Watcher> watcher_;  // destroyed first: its thread uses the members above
};

// Writes the sample ./config.toml when nothing of that name exists. Returns the failure to
// create the file (its text names the path and the reason).
util::Error GenerateConfig();
// The sample file's text.
std::string SampleText();

}  // namespace config
