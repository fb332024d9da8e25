// Decoding of settings trees into Conf: key matching, lenient conversions, empty tables,
// DataSources forms and the gathered error text.
#include <cstdint>
#include <functional>
#include <limits>

#include <gtest/gtest.h>

#include "startup/lenient.h"
#include "startup/reader.h"

namespace config {
namespace {

// Runs settings text through ParseText and then DecodeTree, the two steps the decoding tests
// share; a parse error returns early and leaves conf untouched. The table tests give each case its
// own Conf, since decoding lays new values over whatever the Conf already holds. The ConfigLenient
// tests go below that path and call the integer, flag and text conversions directly, where the
// accepted spellings and the handling of the output variable are easier to pin down.
util::Error DecodeText(const std::string& text, Conf* conf) {
  toml::table tree;
  if (auto err = ParseText(text, &tree)) return err;
  return DecodeTree(tree, conf);
}

struct DecodeCase {
  const char* name;
  const char* toml;
  // Called only after a decode without error. An ASSERT inside it leaves just the lambda, so the
  // remaining cases still run.
  std::function<void(const Conf&)> check;
};

TEST(ConfigDecode, Accepts) {
  const DecodeCase cases[] = {
      {"keys and tables in any letter case",
       "[server]\nADDR = ':80'\nprefork = true\n[NANOIDCONFIG]\nlEnGtH = 7\n",
       [](const Conf& c) {
         ASSERT_TRUE(c.Server);
         EXPECT_EQ(c.Server->Addr, ":80");
         EXPECT_TRUE(c.Server->PreFork);
         ASSERT_TRUE(c.NanoIdConfig);
         EXPECT_EQ(c.NanoIdConfig->Length, 7);
         EXPECT_FALSE(c.JwtConfig);
         EXPECT_FALSE(c.DataSources);
       }},
      {"device credentials as an array of tables",
       "[Auth]\nDevices = [{ Id = 'jane/phone', Token = 'tj' }, { id = 'bob/phone', TOKEN = 'tb' "
       "}]\n",
       [](const Conf& c) {
         // Leaving Tokens out gives an empty list, not an error, even when Devices is filled. Keys
         // inside the array's inline tables match in any letter case too.
         ASSERT_TRUE(c.Auth);
         EXPECT_TRUE(c.Auth->Tokens.empty());
         ASSERT_EQ(c.Auth->Devices.size(), 2u);
         EXPECT_EQ(c.Auth->Devices[0].Id, "jane/phone");
         EXPECT_EQ(c.Auth->Devices[0].Token, "tj");
         EXPECT_EQ(c.Auth->Devices[1].Id, "bob/phone");
         EXPECT_EQ(c.Auth->Devices[1].Token, "tb");
       }},
      {"unknown keys and tables are ignored",
       "[Server]\nPort = 1\nAddr = 'x'\nExtra = {a = 1}\n[Other]\nk = 1\n",
       [](const Conf& c) {
         ASSERT_TRUE(c.Server);
         EXPECT_EQ(c.Server->Addr, "x");
       }},
      {"lenient conversions",
       "[Server]\nPreFork = 1\nCaseSensitive = 't'\nStrictRouting = 0.0\nEnableSwag = ''\n"
       "EnableRoutesMsg = 'True'\nServerHeader = 12\nAddr = 1.5\n"
       "[NanoIdConfig]\nLength = '36'\nSequence = false\n"
       "[JwtConfig]\nExpire = -2.9\nSecret = true\n"
       "[SonyFlake]\nStartTime = 1e20\nMachineId = '0x10'\n",
       [](const Conf& c) {
         // Numbers and flags cross over in both directions: -2.9 is cut toward zero to -2, '0x10'
         // is read as 16, true becomes "1" and false "0". A large float turns into text with all
         // its digits, so 1e20 gives a 1 and twenty zeros. Empty text for a flag means false.
         ASSERT_TRUE(c.Server && c.NanoIdConfig && c.JwtConfig && c.SonyFlake);
         EXPECT_TRUE(c.Server->PreFork);
         EXPECT_TRUE(c.Server->CaseSensitive);
         EXPECT_FALSE(c.Server->StrictRouting);
         EXPECT_FALSE(c.Server->EnableSwag);
         EXPECT_TRUE(c.Server->EnableRoutesMsg);
         EXPECT_EQ(c.Server->ServerHeader, "12");
         EXPECT_EQ(c.Server->Addr, "1.5");
         EXPECT_EQ(c.NanoIdConfig->Length, 36);
         EXPECT_EQ(c.NanoIdConfig->Sequence, "0");
         EXPECT_EQ(c.JwtConfig->Expire, -2);
         EXPECT_EQ(c.JwtConfig->Secret, "1");
         EXPECT_EQ(c.SonyFlake->StartTime, "100000000000000000000");
         EXPECT_EQ(c.SonyFlake->MachineId, 16);
       }},
      {"a table without keys counts as absent", "[Server]\n[JwtConfig.Inner]\n[NanoIdConfig]\n",
       [](const Conf& c) {
         // Emptiness is judged through nested tables: JwtConfig does hold the key Inner, but as
         // Inner is itself empty, the whole section counts as absent.
         EXPECT_FALSE(c.Server);
         EXPECT_FALSE(c.JwtConfig);
         EXPECT_FALSE(c.NanoIdConfig);
       }},
      {"an empty file leaves every member absent", "",
       [](const Conf& c) {
         EXPECT_FALSE(c.Server || c.DataSources || c.NanoIdConfig || c.JwtConfig || c.SonyFlake);
       }},
      {"an empty DataSources list", "DataSources = []\n",
       [](const Conf& c) {
         // An empty list differs from a missing one: the member is present and has no entries.
         ASSERT_TRUE(c.DataSources);
         EXPECT_TRUE(c.DataSources->empty());
       }},
      {"a single DataSources table becomes a list of one",
       "[DataSources]\nType = 'mysql'\nEnable = true\n",
       [](const Conf& c) {
         ASSERT_TRUE(c.DataSources);
         ASSERT_EQ(c.DataSources->size(), 1u);
         // The size check must come first, because get gives a null pointer for an index outside
         // the array and the result is dereferenced at once. Entries stay generic tables with
         // lower-cased keys, so the lookups use "type" although the text says Type.
         const toml::table& e = *c.DataSources->get(0)->as_table();
         EXPECT_EQ(e["type"].value<std::string>(), "mysql");
         EXPECT_EQ(e["enable"].value<bool>(), true);
       }},
      {"an array of tables is kept as generic tables with lower-cased keys",
       "[[DataSources]]\nType = 'mysql'\n[DataSources.Config]\nAutoSync = true\n"
       "DataSources = ['dsn']\n[[DataSources]]\nType = 'other'\nEmpty = {}\n",
       [](const Conf& c) {
         ASSERT_TRUE(c.DataSources);
         ASSERT_EQ(c.DataSources->size(), 2u);
         const toml::table& first = *c.DataSources->get(0)->as_table();
         // Chained lookups on a missing key give an empty optional, so a wrong key shows up as a
         // failed comparison and not as a crash.
         EXPECT_EQ(first["config"]["autosync"].value<bool>(), true);
         EXPECT_EQ(first["config"]["datasources"][0].value<std::string>(), "dsn");
         const toml::table& second = *c.DataSources->get(1)->as_table();
         EXPECT_EQ(second["type"].value<std::string>(), "other");
         // Entries are leaves: even their empty tables stay.
         EXPECT_TRUE(second["empty"].is_table());
       }},
      {"ReadTimeout zero, given as text", "[Server]\nReadTimeout = '0'\n",
       [](const Conf& c) {
         // Zero is the lowest value the range check lets through, and quoted digits pass the same
         // check as a plain integer.
         ASSERT_TRUE(c.Server);
         EXPECT_EQ(c.Server->ReadTimeout, 0);
       }},
      {"MachineId at its upper bound", "[SonyFlake]\nStartTime = '2023-01-01'\nMachineId = 65535\n",
       [](const Conf& c) {
         // The last value inside the range; 65536 is refused in the error table below.
         ASSERT_TRUE(c.SonyFlake);
         EXPECT_EQ(c.SonyFlake->StartTime, "2023-01-01");
         EXPECT_EQ(c.SonyFlake->MachineId, 65535);
       }},
      {"a retention limit, given as text", "[Location]\nRetentionDays = '90'\n",
       [](const Conf& c) {
         ASSERT_TRUE(c.Location);
         EXPECT_EQ(c.Location->RetentionDays, 90);
       }},
      {"the optional location and map sections",
       "[location]\ncoordinates = 'gcj02'\n[Map]\nEnable = true\nTileUrl = 'http://t/{z}'\n",
       [](const Conf& c) {
         ASSERT_TRUE(c.Location && c.Map);
         EXPECT_EQ(c.Location->Coordinates, "gcj02");
         // A limit that is left out stays unset although its section exists, whereas a missing
         // text such as TileAttribution reads as empty.
         EXPECT_FALSE(c.Location->RetentionDays);
         EXPECT_TRUE(c.Map->Enable);
         EXPECT_EQ(c.Map->TileUrl, "http://t/{z}");
         EXPECT_EQ(c.Map->TileAttribution, "");
       }},
      {"wgs84 named", "[Location]\nCoordinates = 'wgs84'\n",
       [](const Conf& c) { EXPECT_EQ(c.Location->Coordinates, "wgs84"); }},
      {"neither section", "[Server]\nAddr = ':1'\n",
       [](const Conf& c) { EXPECT_FALSE(c.Location || c.Map); }},
  };
  for (const DecodeCase& tc : cases) {
    SCOPED_TRACE(tc.name);
    // A Conf shared between cases would keep members from earlier ones and break the checks for
    // absent sections.
    Conf conf;
    util::Error err = DecodeText(tc.toml, &conf);
    // Stops the whole test, because the check would otherwise read through members that a failed
    // decode may not have set.
    ASSERT_FALSE(err) << err.Text();
    tc.check(conf);
  }
}

// One bad value does not end the decoding: the problems are collected, counted in the first line
// and listed in sorted order. The paths use the members' own spelling, so [server] in the text is
// reported as Server.
TEST(ConfigDecode, ErrorsNameTheMemberAndAreSorted) {
  // The limits are tested one step outside: '9223372036854775808' is one more than the largest
  // int64_t, and 1e19 lies above it as well. In the [Auth] case a repeated token is blamed on the
  // later entry: Devices[0] repeats 't1' from Tokens, and Devices[3] repeats the 'y' of
  // Devices[2], which itself is not reported.
  const struct {
    const char* toml;
    const char* text;
  } cases[] = {
      {"[Server]\nPreFork = 'yes'\n",
       "1 error(s) decoding:\n\n* 'Server.PreFork' cannot parse \"yes\" as a flag"},
      {"[SonyFlake]\nStartTime = 2023-01-01\n",
       "1 error(s) decoding:\n\n* 'SonyFlake.StartTime' expected text, got date"},
      // Decoded in the order PreFork, CaseSensitive, DataSources, StartTime; listed sorted.
      {"DataSources = 1\n[SonyFlake]\nStartTime = 2023-01-01\n[server]\nPreFork = 'yes'\n"
       "CaseSensitive = [1]\n",
       "4 error(s) decoding:\n\n"
       "* 'DataSources' expected a list of tables, got integer\n"
       "* 'Server.CaseSensitive' expected a flag, got array\n"
       "* 'Server.PreFork' cannot parse \"yes\" as a flag\n"
       "* 'SonyFlake.StartTime' expected text, got date"},
      {"Server = 5\n", "1 error(s) decoding:\n\n* 'Server' expected a table, got integer"},
      {"[NanoIdConfig]\nLength = 'abc'\n",
       "1 error(s) decoding:\n\n* 'NanoIdConfig.Length' cannot parse \"abc\" as an integer"},
      {"[JwtConfig]\nExpire = '9223372036854775808'\n",
       "1 error(s) decoding:\n\n* 'JwtConfig.Expire' cannot parse \"9223372036854775808\" as an "
       "integer: value out of range"},
      {"[JwtConfig]\nExpire = 1e19\n",
       "1 error(s) decoding:\n\n* 'JwtConfig.Expire' floating-point number 1e+19 is outside the "
       "integer range"},
      {"[JwtConfig]\nSecret = {a = 1}\n",
       "1 error(s) decoding:\n\n* 'JwtConfig.Secret' expected text, got table"},
      {"DataSources = [1, {Type = 'mysql'}]\n",
       "1 error(s) decoding:\n\n* 'DataSources[0]' expected a table, got integer"},
      {"DataSources = 'mysql'\n",
       "1 error(s) decoding:\n\n* 'DataSources' expected a list of tables, got text"},
      {"[SonyFlake]\nMachineId = 65536\n",
       "1 error(s) decoding:\n\n* 'SonyFlake.MachineId' 65536 is outside 0-65535"},
      {"[Server]\nReadTimeout = -1\n",
       "1 error(s) decoding:\n\n* 'Server.ReadTimeout' -1 is outside 0-2147483647"},
      {"[Location]\nRetentionDays = -1\n",
       "1 error(s) decoding:\n\n* 'Location.RetentionDays' -1 is outside 0-36500"},
      {"[Location]\nRetentionDays = 36501\n",
       "1 error(s) decoding:\n\n* 'Location.RetentionDays' 36501 is outside 0-36500"},
      {"[Location]\nCoordinates = 'bd09'\n",
       "1 error(s) decoding:\n\n* 'Location.Coordinates' 'bd09' is neither 'wgs84' nor 'gcj02'"},
      {"[Auth]\nTokens = ['t1']\nDevices = [{ Id = 'a', Token = 't1' }, { Id = '', Token = 'x' },"
       " { Id = 'c', Token = 'y' }, { Id = 'd', Token = 'y' }, 5, { Id = ' e', Token = 'z' }]\n",
       "5 error(s) decoding:\n\n"
       "* 'Auth.Devices[0].Token' is already the token of another entry of [Auth]\n"
       "* 'Auth.Devices[1].Id' expected a non-empty text\n"
       "* 'Auth.Devices[3].Token' is already the token of another entry of [Auth]\n"
       "* 'Auth.Devices[4]' expected a table, got integer\n"
       "* 'Auth.Devices[5].Id' deviceId 首尾不能有空白字符"},
      {"[Location]\nCoordinates = 'GCJ02'\n",
       "1 error(s) decoding:\n\n* 'Location.Coordinates' 'GCJ02' is neither 'wgs84' nor "
       "'gcj02'"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.toml);
    Conf conf;
    util::Error err = DecodeText(tc.toml, &conf);
    ASSERT_TRUE(err);
    // The whole text is compared, so the count, the order of the lines and the missing line break
    // at the end are all part of what is fixed here.
    EXPECT_EQ(err.Text(), tc.text);
  }
}

TEST(ConfigDecode, AbsentKeysKeepValuesAndAFreshConfDropsThem) {
  // Names only Server.Addr and one data source; whatever else the Conf holds must come through the
  // decode unchanged.
  const std::string changed = "[Server]\nAddr = ':2'\n[[DataSources]]\nType = 'new'\n";
  Conf current;
  current.Server = ServerConfig{};
  current.Server->Addr = ":1";
  current.Server->PreFork = true;
  current.JwtConfig = JwtConfig{"s", 5};
  // Two old entries against one new entry show whether the list is replaced or merged.
  toml::array old_list;
  old_list.push_back(toml::table{{"type", "a"}});
  old_list.push_back(toml::table{{"type", "b"}});
  current.DataSources = old_list;

  ASSERT_FALSE(DecodeText(changed, &current));
  EXPECT_EQ(current.Server->Addr, ":2");
  EXPECT_TRUE(current.Server->PreFork);
  EXPECT_TRUE(current.JwtConfig);
  // Lists merge by position: the new entry takes index 0, the old "b" stays at index 1, and the
  // size remains 2.
  ASSERT_EQ(current.DataSources->size(), 2u);
  EXPECT_EQ((*current.DataSources)[0].as_table()->at("type").value<std::string>(), "new");
  EXPECT_EQ((*current.DataSources)[1].as_table()->at("type").value<std::string>(), "b");

  // Merging cannot remove anything, so settings deleted from the text disappear only when the
  // decode starts from an empty Conf, where the list has its single new entry.
  Conf fresh;
  ASSERT_FALSE(DecodeText(changed, &fresh));
  EXPECT_FALSE(fresh.Server->PreFork);
  EXPECT_FALSE(fresh.JwtConfig);
  EXPECT_EQ(fresh.DataSources->size(), 1u);
}

// Lower-casing reaches tables inside arrays, arrays inside arrays and dotted keys: G.H under [[F]]
// is found at f[0].g.h.
TEST(ConfigDecode, ParseLowerCasesKeysAtEveryDepth) {
  toml::table tree;
  ASSERT_FALSE(ParseText("[A.B]\nC = [{D = 1}, [{E = 2}]]\n[[F]]\nG.H = 3\n", &tree));
  EXPECT_EQ(tree.at_path("a.b.c[0].d").value<int64_t>(), 1);
  EXPECT_EQ(tree.at_path("a.b.c[1][0].e").value<int64_t>(), 2);
  EXPECT_EQ(tree.at_path("f[0].g.h").value<int64_t>(), 3);
  // The written spelling is replaced, not kept beside the lower-cased key.
  EXPECT_FALSE(tree.contains("A"));

  util::Error err = ParseText("[Server\nAddr = 1\n", &tree);
  ASSERT_TRUE(err);
  // rfind with position 0 can match only at the start, so this tests for a prefix. The wording
  // after it belongs to the TOML parser, hence only the line number is looked for.
  EXPECT_EQ(err.Text().rfind("While parsing config: ", 0), 0u) << err.Text();
  EXPECT_NE(err.Text().find("line 1"), std::string::npos) << err.Text();
}

// The base follows from the prefix, and a bare leading zero means octal: 017 is 8 + 7 = 15, while
// 08 fails because 8 is no octal digit. A single underscore may stand between digits or right
// after a base prefix, but not at either end or doubled.
TEST(ConfigLenient, IntegerText) {
  const struct {
    const char* text;
    int64_t value;
  } good[] = {
      {"36", 36},
      {"0x1F", 31},
      {"0X1f", 31},
      {"0o17", 15},
      {"017", 15},
      {"0b101", 5},
      {"-0x10", -16},
      {"+7", 7},
      {"1_000", 1000},
      {"0x_ff", 255},
      {"0", 0},
      {"-0", 0},
      {"9223372036854775807", std::numeric_limits<int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<int64_t>::min()},
  };
  for (const auto& tc : good) {
    // No case expects -1, so a parse that reports success without writing its result is noticed.
    int64_t v = -1;
    util::Error err = ParseInteger(tc.text, &v);
    EXPECT_FALSE(err) << tc.text << ": " << err.Text();
    EXPECT_EQ(v, tc.value) << tc.text;
  }
  for (const char* bad :
       {"08", "0x", "1__0", "_1", "1_", "9223372036854775808", "abc", "1.5", " 1", "-", "0b2"}) {
    // A failed parse must leave the output as it was, so callers keep their earlier value.
    // 9223372036854775808 fails although the same digits with a minus sign are accepted, as the
    // negative range reaches one further.
    int64_t v = 42;
    EXPECT_TRUE(ParseInteger(bad, &v)) << bad;
    EXPECT_EQ(v, 42) << bad;
  }
}

TEST(ConfigLenient, FlagText) {
  for (const char* t : {"1", "t", "T", "TRUE", "true", "True"}) {
    // Starts as the opposite of the expected value, so the conversion has to write it; the false
    // list below does the same with true.
    bool b = false;
    EXPECT_FALSE(ToFlag(toml::value<std::string>(t), &b)) << t;
    EXPECT_TRUE(b) << t;
  }
  for (const char* t : {"0", "f", "F", "FALSE", "false", "False", ""}) {
    bool b = true;
    EXPECT_FALSE(ToFlag(toml::value<std::string>(t), &b)) << t;
    EXPECT_FALSE(b) << t;
  }
  // Letter case is not ignored freely: True, TRUE and true are accepted, tRUE is not. Of the
  // numbers as text only 1 and 0 count, so "2" is an error.
  for (const char* t : {"yes", "tRUE", "on", "2"}) {
    bool b = false;
    EXPECT_TRUE(ToFlag(toml::value<std::string>(t), &b)) << t;
  }
}

// Floats become plain decimal text without an exponent, even 1e21, and whole numbers lose their
// decimal point, so 3.0 gives "3". A value such as 0.1 must not show its binary rounding digits.
TEST(ConfigLenient, FloatToText) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {1.5, "1.5"}, {3.0, "3"}, {-0.25, "-0.25"}, {0.1, "0.1"}, {1e21, "1000000000000000000000"}};
  for (const auto& tc : cases) {
    std::string s;
    ASSERT_FALSE(ToText(toml::value<double>(tc.value), &s));
    EXPECT_EQ(s, tc.text);
  }
}

}  // namespace
}  // namespace config
