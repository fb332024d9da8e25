// The configuration reader: searches the configuration directories for the file, reads it
// as TOML into the settings tree (keys lower-cased at every depth), decodes the tree into
// Conf with lenient conversions, and watches the file's directory through inotify.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <toml++/toml.h>

#include "startup/conf.h"
#include "util/error.h"

namespace config {

// The directories searched, in order.
inline const std::vector<std::string> kConfigPaths = {".", "./conf", "/config"};

// Decodes a settings tree (keys already lower-cased) into conf, writing over what it holds.
// The failure text begins "%d error(s) decoding:".
util::Error DecodeTree(const toml::table& tree, Conf* conf);
// Parses TOML text into a settings tree with every key lower-cased; the failure text is
// "While parsing config: ...".
util::Error ParseText(std::string_view text, toml::table* tree);

class Reader {
 public:
  // The process-wide reader.
  static Reader& Instance();

  void AddSearchDirectory(const std::string& dir);
  // Searches (unless a file is remembered), reads and parses. not_found is set when no file
  // exists in any search directory.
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
  // Registers the directory watch and returns; the event thread re-reads the file after a
  // change and calls the change handler.
  void StartWatching();
};

// Writes the sample ./config.toml when nothing of that name exists. Returns the failure to
// create the file.
util::Error GenerateConfig();
// The sample file's text.
std::string SampleText();

}  // namespace config
