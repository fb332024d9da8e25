// The search for the configuration file, the search directory list, the remembered file
// and reads that fail.
#include <filesystem>
#include <map>
#include <vector>

#include <gtest/gtest.h>

#include "config_test_files.h"
#include "startup/reader.h"

namespace config {
namespace {

using config_test::TempDir;
using config_test::WriteFile;

// Takes a Reader through its cycle: directories are added, Read picks and parses a file, and
// Decode fills a Conf from the tree the Reader keeps. Passing a base directory keeps the relative
// entries independent of the process's working directory. A Reader remembers the file it found, so
// each table case starts with a new one. A failed Read or Load leaves the last good tree in place,
// and decoding still works afterwards.
TEST(ConfigSearch, DirectoriesAreAbsoluteCleanedAndUnique) {
  const struct {
    const char* base;
    std::vector<std::string> added;
    std::vector<std::string> dirs;
  } cases[] = {
      {"/srv/app", kConfigPaths, {"/srv/app", "/srv/app/conf", "/config"}},
      {"/config", kConfigPaths, {"/config", "/config/conf"}},
      {"/x", {"a/../b/./c/", "/x/b//c", "/y/"}, {"/x/b/c", "/y"}},
  };
  for (const auto& tc : cases) {
    Reader reader;
    // With base /x, "a/../b/./c/" becomes /x/b/c, and "/x/b//c" cleans to the same path and is
    // dropped. With base /config, "." already gives /config, so the later absolute entry adds
    // nothing and the first position is kept.
    for (const std::string& d : tc.added) reader.AddSearchDirectory(d, tc.base);
    EXPECT_EQ(reader.SearchDirectories(), tc.dirs) << tc.base;
  }
}

// Three search directories under a temporary one: "work" and "work/conf" stand for "." and
// "./conf", "etc" for "/config". Every file written names itself in Server.Addr.
TEST(ConfigSearch, FirstNameInFirstDirectoryWins) {
  const struct {
    const char* name;
    std::vector<std::string> files;  // a trailing "/" makes a directory
    const char* found;               // nullptr: not found
  } cases[] = {
      {"config.json beats config.toml, read as TOML",
       {"work/config.toml", "work/config.json"},
       "work/config.json"},
      {"names in list order",
       {"work/config.ini", "work/config.yaml", "work/config"},
       "work/config.yaml"},
      {"./conf only when . has none",
       {"work/conf/config.toml", "etc/config.json"},
       "work/conf/config.toml"},
      {"the third directory last", {"etc/config.toml"}, "etc/config.toml"},
      {"directories are passed over",
       {"work/config.json/", "work/config.toml/", "work/config"},
       "work/config"},
      {"a lone directory is not a file", {"work/config.toml/"}, nullptr},
      {"nothing at all", {}, nullptr},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    TempDir tmp;
    // These directories exist in every case, so a miss comes from their content and not from a
    // missing directory.
    std::filesystem::create_directories(tmp / "work/conf");
    std::filesystem::create_directories(tmp / "etc");
    for (const std::string& f : tc.files) {
      if (f.back() == '/') {
        std::filesystem::create_directories(tmp / f);
      } else {
        // The content is TOML whatever the file's extension. As Addr holds the file's own relative
        // path, the decoded value proves which file was read.
        WriteFile(tmp / f, "[Server]\nAddr = '" + f + "'\n");
      }
    }
    Reader reader;
    for (const std::string& d : kConfigPaths) {
      // The absolute entry is swapped for a temporary directory, so a real /config on the machine
      // cannot affect the result.
      reader.AddSearchDirectory(d == "/config" ? tmp / "etc" : d, tmp / "work");
    }
    bool not_found = false;
    util::Error err = reader.Read(&not_found);
    // The flag tells a search without a hit from a file that was found but could not be read; no
    // file name is remembered then.
    if (tc.found == nullptr) {
      ASSERT_TRUE(err);
      EXPECT_TRUE(not_found);
      EXPECT_EQ(reader.File(), "");
      continue;
    }
    ASSERT_FALSE(err) << err.Text();
    EXPECT_FALSE(not_found);
    EXPECT_EQ(reader.File(), tmp / tc.found);
    Conf conf;
    ASSERT_FALSE(reader.Decode(&conf));
    ASSERT_TRUE(conf.Server);
    EXPECT_EQ(conf.Server->Addr, tc.found);
  }
}

TEST(ConfigSearch, RememberedFileAndFailedReadsKeepTheTree) {
  TempDir tmp;
  WriteFile(tmp / "conf/config.toml", "[Server]\nAddr = 'first'\n");
  Reader reader;
  reader.AddSearchDirectory(".", tmp.path());
  reader.AddSearchDirectory("./conf", tmp.path());
  // Only conf has a file at this point, so the second directory supplies it and its path is
  // remembered.
  ASSERT_FALSE(reader.Read());
  const std::string file = tmp / "conf/config.toml";
  EXPECT_EQ(reader.File(), file);

  // A file that appears earlier in the search is not looked for again.
  WriteFile(tmp / "config.toml", "[Server]\nAddr = 'earlier'\n");
  WriteFile(file, "[Server]\nAddr = 'second'\n");
  ASSERT_FALSE(reader.Read());
  EXPECT_EQ(reader.File(), file);
  EXPECT_EQ(reader.Text(), "[Server]\nAddr = 'second'\n");

  // Broken text in the remembered file gives a parse error; the tree from 'second' has to survive
  // it.
  WriteFile(file, "[Server\n");
  util::Error err = reader.Read();
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text().rfind("While parsing config: ", 0), 0u) << err.Text();

  // The error names the remembered path. There is no new search, although config.toml in the first
  // directory still exists and would be found by one.
  std::filesystem::remove(file);
  err = reader.Read();
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "open " + file + ": No such file or directory");

  // After both failures the tree and the text still come from the last read that succeeded.
  Conf conf;
  ASSERT_FALSE(reader.Decode(&conf));
  EXPECT_EQ(conf.Server->Addr, "second");
  EXPECT_EQ(reader.Text(), "[Server]\nAddr = 'second'\n");
}

TEST(ConfigSearch, LoadReplacesTheTreeWithoutAFile) {
  Reader reader;
  ASSERT_FALSE(reader.Load("[server]\naddr = ':9'\n"));
  EXPECT_EQ(reader.File(), "");
  Conf conf;
  ASSERT_FALSE(reader.Decode(&conf));
  EXPECT_EQ(conf.Server->Addr, ":9");
  // A key without a value does not parse, so the second decode must still see ':9' from the first
  // Load.
  EXPECT_TRUE(reader.Load("addr = "));
  Conf again;
  ASSERT_FALSE(reader.Decode(&again));
  EXPECT_EQ(again.Server->Addr, ":9");
}

}  // namespace
}  // namespace config
