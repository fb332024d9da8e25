// Connection strings through the data-source-name parser, the database-name pattern and the
// bootstrap string. Besides not crashing: a refusal names the problem without quoting the
// string (it may hold a password), an accepted string gives usable settings, and the
// database name agrees with a backtracking regular expression engine running the pattern
// (its '.' written as [^\n], as the pattern's '.' stops only at a line break).
#include <regex>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "storage/mysql/dsn.h"

namespace {

// The regular expression engine recurses per byte; longer inputs only check the matcher
// for crashes.
constexpr size_t kOracleLimit = 256;

std::string DbNameByRegex(const std::string& conn) {
  static const std::regex kPattern(
      R"(^(?:([^\n]*?)(?::([^\n]*))?@)?(?:([^\(]*)(?:\(([^\)]*)\))?)?\/([^\n]*?)(?:\?([^\?]*))?$)");
  std::smatch m;
  return std::regex_match(conn, m, kPattern) ? m[5].str() : "";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = fuzz::AsText(data, size);

  mysqlds::Dsn dsn;
  if (util::Error err = mysqlds::ParseDsn(text, &dsn)) {
    FUZZ_CHECK(err.Text().starts_with("invalid DSN: "), err.Text());
    // No fixed message holds a '/', and a parameter name named in one comes after the last.
    if (text.size() >= 8 && text.find('/') != std::string_view::npos) {
      FUZZ_CHECK(err.Text().find(text) == std::string::npos, err.Text());
    }
  } else {
    FUZZ_CHECK(dsn.net == "tcp" || dsn.net == "unix", dsn.net);
    FUZZ_CHECK(!dsn.addr.empty(), std::string(text));
    FUZZ_CHECK(dsn.port >= 1 && dsn.port <= 65535, std::string(text));
    FUZZ_CHECK(dsn.connect_timeout >= 1 && dsn.read_timeout >= 1 && dsn.write_timeout >= 1,
               std::string(text));
    FUZZ_CHECK(dsn.ConnectionCharset().find(',') == std::string::npos, dsn.charset);
  }

  std::string name = mysqlds::ParseSqlConnDBName(text);
  if (size <= kOracleLimit) {
    std::string want = DbNameByRegex(std::string(text));
    FUZZ_CHECK(name == want, std::string(text) + "\n got: " + name + "\nwant: " + want);
  }

  std::string bootstrap = mysqlds::BootstrapConnString(text);
  FUZZ_CHECK(bootstrap.ends_with("/information_schema?charset=utf8mb4"), bootstrap);
  return 0;
}
