// Inputs that the fuzz targets (fuzz/) found to crash or break a property, kept as regular
// tests so that the fault stays mended in the ordinary build.
#include <string>

#include <gtest/gtest.h>
#include <toml++/toml.h>

#include "startup/reader.h"

namespace {

// toml++ 3.3.0 reached __builtin_unreachable() when asking whether a code point in
// U+00A1-U+0499, U+2C4E-U+3047 or U+FC6A-U+FEFE is white space (found by fuzz_config with
// U+FCFF at the start of the text). The answer must be "not white space": text where such a
// character stands between tokens is refused, and inside a string it is kept.
TEST(FuzzRegressionConfig, NonAsciiCodePointsBetweenTokens) {
  struct {
    std::string text;
    bool parses;
  } cases[] = {
      {"\xef\xb3\xbfwhen = 1980-02-27T07:00\n", false},  // U+FCFF before the first key
      {"a = 1\n\xc3\xa9 = 2\n", false},                  // U+00E9 at the start of a line
      {"a = 1\xe3\x80\x81\n", false},                    // U+3001 after a value
      {"x = 'ok' \xd0\x96\n", false},                    // U+0416 after white space
  };
  for (const auto& c : cases) {
    toml::table tree;
    util::Error err = config::ParseText(c.text, &tree);
    EXPECT_EQ(err.Ok(), c.parses) << c.text;
    if (err) {
      EXPECT_TRUE(err.Text().starts_with("While parsing config: ")) << err.Text();
    }
  }

  // After a line-ending backslash in a multi-line string, the next line's first character
  // is tested for white space too; U+00A7 is not, so it stays in the text.
  toml::table tree;
  ASSERT_FALSE(config::ParseText("S = \"\"\"\\\n\xc2\xa7\"\"\"\n", &tree));
  EXPECT_EQ(tree["s"].value_or(std::string()), "\xc2\xa7");
}

// toml++ 3.3.0 entered its key reader on a table header whose next character cannot begin
// a key, its value reader on an array element that is a closing brace, and its time reader
// on a date-time whose time does not begin with a digit (found by fuzz_config with "[}",
// "d=[}" and "a=1979-05-27t:", assertions in toml++'s debug form); all must be ordinary
// parse errors.
TEST(FuzzRegressionConfig, HeaderOrArrayWithoutKeyOrValue) {
  for (const char* text :
       {"[}", "[ =]", "[[}]]", "[[[1]]]", "d=[}", "d=[1,}", "a={b=[}}", "a=1979-05-27t:"}) {
    toml::table tree;
    util::Error err = config::ParseText(text, &tree);
    ASSERT_TRUE(err) << text;
    EXPECT_TRUE(err.Text().starts_with("While parsing config: ")) << err.Text();
  }
}

}  // namespace
