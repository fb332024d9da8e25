// Keys that no setting reads: which are named (as written), where the search stops, and
// which known key is offered as the likely one.
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "startup/reader.h"
#include "startup/unknown_keys.h"
#include "storage/mysql/settings.h"

namespace config {
namespace {

using Found = std::vector<std::pair<std::string, std::string>>;

// Parses text with its keys kept as written, passes the tree to FindUnknownKeys and returns each
// finding as a pair of path and suggestion. The tests compare whole lists, so the order and number
// of findings count as well as their content. ParseTextAsWritten returns true on success, the
// reverse of ParseText, whose result is true when there is an error.
Found Unknown(const std::string& text) {
  toml::table tree;
  EXPECT_TRUE(ParseTextAsWritten(text, &tree)) << text;
  // Supplies the known Config keys for a data source's Type. nullopt means the kind is not known,
  // and its Config is then not searched, which is why the redis case expects no findings.
  auto kinds = [](std::string_view type) -> std::optional<std::vector<std::string>> {
    if (type == "mysql") return mysqlds::kConfigKeys;
    return std::nullopt;
  };
  Found found;
  for (const UnknownKey& k : FindUnknownKeys(tree, kinds)) found.emplace_back(k.path, k.suggestion);
  return found;
}

// A new setting that the search does not know about would be reported as a mistake in a correct
// file. Lower-case and upper-case spellings are included because known keys match in any letter
// case.
TEST(UnknownKeys, TheSampleAndEveryOptionalSettingAreKnown) {
  const std::string optional =
      "[server]\nREADTIMEOUT = 5\n[SonyFlake]\nMachineId = 1\n[Location]\nCoordinates = "
      "'gcj02'\nRetentionDays = 30\n"
      "[Map]\nEnable = true\nTileUrl = 'x'\nTileAttribution = 'y'\n[Admin]\nAddr = ':1'\n"
      "[Auth]\nTokens = ['t']\nDevices = [{ Id = 'a/b', Token = 'u' }]\n";
  EXPECT_EQ(Unknown(SampleText()), Found{});
  EXPECT_EQ(Unknown(optional), Found{});
}

// Paths keep the spelling of the text, as in server.PORT, while suggestions use the known
// spelling. EnableSwagger is three deletions away from EnableSwag and is still matched because of
// its length. Under the unknown table Sever, the equally unknown Adr is not reported.
TEST(UnknownKeys, AreNamedAsWrittenWithTheNearestKnownKey) {
  const struct {
    const char* name;
    std::string text;
    Found found;
  } cases[] = {
      {"a typo", "[Server]\nAdr = ':1'\n", {{"Server.Adr", "Addr"}}},
      {"nothing close", "[server]\nPORT = 1\n", {{"server.PORT", ""}}},
      {"a longer key takes more edits",
       "[Server]\nEnableSwagger = true\n",
       {{"Server.EnableSwagger", "EnableSwag"}}},
      {"an unknown table, not what is inside it", "[Sever]\nAdr = 1\n", {{"Sever", "Server"}}},
      {"in the file's order",
       "[Server]\nZzz = 1\nAaa = 2\n",
       {{"Server.Zzz", ""}, {"Server.Aaa", ""}}},
      {"a data-source entry and its kind's settings",
       "[[DataSources]]\nType = 'mysql'\nEnabel = true\n[DataSources.Config]\nAutoSinc = true\n"
       "DataSources = []\n",
       {{"DataSources[0].Enabel", "Enable"}, {"DataSources[0].Config.AutoSinc", "AutoSync"}}},
      {"the second entry",
       "[[DataSources]]\nType = 'mysql'\n[[DataSources]]\nTipe = 'mysql'\n",
       {{"DataSources[1].Tipe", "Type"}}},
      {"a single entry table",
       "[DataSources]\nType = 'mysql'\nConfig = {Auto = 1}\n",
       {{"DataSources.Config.Auto", ""}}},
      {"an unknown kind's settings are its own",
       "[[DataSources]]\nType = 'redis'\nConfig = {X = 1}\n",
       {}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    EXPECT_EQ(Unknown(tc.text), tc.found);
  }
}

// Letter case does not count as a difference: "adr" needs one insertion to become "addr". An empty
// result means that no known key is near enough to offer.
TEST(UnknownKeys, NearestKeyOffersOnlyLikelyTypos) {
  const std::vector<std::string> known = {"Addr", "PreFork", "ServerHeader"};
  EXPECT_EQ(NearestKey("adr", known), "Addr");
  EXPECT_EQ(NearestKey("PREFROK", known), "PreFork");  // two edits in seven letters
  EXPECT_EQ(NearestKey("ServerHeaders", known), "ServerHeader");
  EXPECT_EQ(NearestKey("Port", known), "");
  EXPECT_EQ(NearestKey("Add", {"Addr", "Adds"}), "Addr");  // the first of equally near ones
}

}  // namespace
}  // namespace config
