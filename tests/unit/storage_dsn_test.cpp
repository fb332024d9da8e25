// Connection strings: the parser's settings and refusals, the database-name pattern and the
// bootstrap string.
// GCC 12 warns falsely inside <regex> (std::function in its automaton) under the sanitizers.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>
#include <regex>

#include "storage/mysql/dsn.h"

namespace {

using mysqlds::Dsn;
using mysqlds::ParseDsn;

TEST(Dsn, ParsesEveryPartAndFillsDefaults) {
  struct Case {
    std::string text;
    std::string user, password, net, host, addr;
    unsigned port;
    std::string dbname, charset;
  };
  const std::vector<Case> cases = {
      {"root:pw@tcp(127.0.0.1:3307)/db?charset=utf8mb4&parseTime=true&loc=Asia%2FShanghai", "root",
       "pw", "tcp", "127.0.0.1", "127.0.0.1:3307", 3307, "db", "utf8mb4"},
      {"user@/shop", "user", "", "tcp", "127.0.0.1", "127.0.0.1:3306", 3306, "shop", ""},
      {"/x", "", "", "tcp", "127.0.0.1", "127.0.0.1:3306", 3306, "x", ""},
      {"", "", "", "tcp", "127.0.0.1", "127.0.0.1:3306", 3306, "", ""},
      {"u@tcp(localhost)/d", "u", "", "tcp", "localhost", "localhost", 3306, "d", ""},
      {"u@tcp([::1]:3310)/d", "u", "", "tcp", "::1", "[::1]:3310", 3310, "d", ""},
      // The last "@" ends the credentials, the first ":" ends the user; the last "/" ends
      // the server part, so a password or a socket path may hold "/".
      {"u:p:w@x/y@tcp(h:1)/d", "u", "p:w@x/y", "tcp", "h", "h:1", 1, "d", ""},
      {"u@unix(/run/my sql/s.sock)/d?charset=latin1,utf8", "u", "", "unix", "",
       "/run/my sql/s.sock", 3306, "d", "latin1,utf8"},
      {"u@unix/d", "u", "", "unix", "", "/tmp/mysql.sock", 3306, "d", ""},
      {"u@tcp(h:1)/", "u", "", "tcp", "h", "h:1", 1, "", ""},
  };
  for (const Case& c : cases) {
    Dsn d;
    util::Error err = ParseDsn(c.text, &d);
    ASSERT_FALSE(err) << c.text << ": " << err.Text();
    EXPECT_EQ(d.user, c.user) << c.text;
    EXPECT_EQ(d.password, c.password) << c.text;
    EXPECT_EQ(d.net, c.net) << c.text;
    EXPECT_EQ(d.host, c.host) << c.text;
    EXPECT_EQ(d.addr, c.addr) << c.text;
    EXPECT_EQ(d.port, c.port) << c.text;
    EXPECT_EQ(d.dbname, c.dbname) << c.text;
    EXPECT_EQ(d.charset, c.charset) << c.text;
  }
}

TEST(Dsn, CharsetAndTimeoutParameters) {
  Dsn d;
  ASSERT_FALSE(ParseDsn("u@/d", &d));
  EXPECT_EQ(d.ConnectionCharset(), "utf8mb4");
  EXPECT_EQ(d.connect_timeout, 3u);
  ASSERT_FALSE(
      ParseDsn("u@/d?charset=latin1,utf8&timeout=1500ms&readTimeout=1m30s&writeTimeout=7&x", &d));
  EXPECT_EQ(d.ConnectionCharset(), "latin1");
  EXPECT_EQ(d.connect_timeout, 2u);  // rounded up to whole seconds
  EXPECT_EQ(d.read_timeout, 90u);
  EXPECT_EQ(d.write_timeout, 7u);
}

TEST(Dsn, RefusalsNameTheProblemNotTheString) {
  struct Case {
    std::string text, want;
  };
  const std::vector<Case> cases = {
      {"secret@tcp(h:3306)", "invalid DSN: missing the slash separating the database name"},
      {"tcp(h:3306)", "invalid DSN: missing the slash separating the database name"},
      {"u:secret@tcp(h:3306/d",
       "invalid DSN: network address not terminated (missing closing brace)"},
      {"u:secret@tcp(h)/a/b", "invalid DSN: did you forget to escape a param value?"},
      {"u:secret/x", "invalid DSN: unknown network (use tcp or unix)"},
      {"u:secret@tcp(h:99999)/d", "invalid DSN: invalid port in the address"},
      {"u:secret@tcp(h:)/d", "invalid DSN: invalid port in the address"},
      {"u:secret@tcp(h)/d?timeout=soon", "invalid DSN: invalid duration in parameter timeout"},
      {"u:secret@tcp(h)/d?loc=%zz", "invalid DSN: invalid escape in the value of parameter loc"},
  };
  for (const Case& c : cases) {
    Dsn d;
    util::Error err = ParseDsn(c.text, &d);
    EXPECT_EQ(err.Text(), c.want) << c.text;
    EXPECT_THAT(err.Text(), ::testing::Not(::testing::HasSubstr("secret")));
  }
}

TEST(Dsn, DatabaseNameByThePattern) {
  struct Case {
    std::string conn, want;
  };
  const std::vector<Case> cases = {
      {"root@tcp(127.0.0.1:3306)/db?charset=utf8mb4", "db"},
      {"user@/shop", "shop"},
      {"u@tcp(h)/a/b", "a/b"},  // the pattern, unlike the client, takes all after the first "/"
      {"@tcp(h)/", ""},
      {"tcp(h:3306)", ""},  // no "/": no match
      {"/db", "db"},
      {"u:p/w@tcp(h)/db?x=1", "db"},  // the password takes the "/"
      {"u@tcp(h)/db?a=1?b=2", "db?a=1"},
      {"u@tcp(h)/d\nb", ""},  // '.' does not cross a line break
      {"u@tcp(h)/d\rb", "d\rb"},
      {"u@unix(/tmp/s.sock)/db", "db"},
      {"u@unix(/tmp/s.sock", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(mysqlds::ParseSqlConnDBName(c.conn), c.want) << c.conn;
  }
}

// The hand-made matcher against a backtracking regular expression engine with the same
// leftmost-first rules (its '.' written as [^\n\r] and '\r' kept out of the inputs).
TEST(Dsn, DatabaseNameAgreesWithTheRegularExpressionOnRandomStrings) {
  static const std::regex kPattern(
      R"(^(?:(.*?)(?::(.*))?@)?(?:([^\(]*)(?:\(([^\)]*)\))?)?\/(.*?)(?:\?([^\?]*))?$)");
  const std::string alphabet = "ab:@/()?\n";
  std::mt19937 rng(7);
  for (int i = 0; i < 20000; ++i) {
    std::string conn;
    for (size_t n = rng() % 14; n > 0; --n) conn += alphabet[rng() % alphabet.size()];
    std::smatch m;
    std::string want = std::regex_match(conn, m, kPattern) ? m[5].str() : "";
    ASSERT_EQ(mysqlds::ParseSqlConnDBName(conn), want) << conn;
  }
}

TEST(Dsn, BootstrapStringIsTheTextBeforeTheFirstSlash) {
  EXPECT_EQ(mysqlds::BootstrapConnString("root:pw@tcp(h:1)/db?charset=latin1&parseTime=true"),
            "root:pw@tcp(h:1)/information_schema?charset=utf8mb4");
  EXPECT_EQ(mysqlds::BootstrapConnString("u:p/w@tcp(h)/db"),
            "u:p/information_schema?charset=utf8mb4");
  EXPECT_EQ(mysqlds::BootstrapConnString("tcp(h)"), "tcp(h)/information_schema?charset=utf8mb4");
}

}  // namespace
