// MySQL connection strings in the data-source-name form
// [user[:password]@][net[(addr)]]/dbname[?param=value&...]: the parser that turns one into
// connection settings, and ParseSqlConnDBName, the database name by the documented pattern.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/error.h"

namespace mysqlds {

struct Dsn {
  std::string user;
  std::string password;
  std::string net;   // "tcp" or "unix"
  std::string addr;  // host:port, or the socket path
  std::string host;  // from addr for tcp
  unsigned port = 3306;
  std::string dbname;
  std::string charset;           // the charset parameter as written ("" when absent)
  std::string collation;         // the collation parameter ("" when absent)
  unsigned connect_timeout = 3;  // seconds; parameter timeout
  unsigned read_timeout = 10;    // seconds; parameter readTimeout
  unsigned write_timeout = 10;   // seconds; parameter writeTimeout

  // The character set the connection uses: the first of charset's list, else utf8mb4.
  std::string ConnectionCharset() const;
};

// Parses a connection string. Error texts name the problem, never the string (it may hold
// a password). parseTime, loc and other parameters are accepted and not used: the value
// conversions of the storage layer make the time parameters moot.
util::Error ParseDsn(std::string_view text, Dsn* out);

// The database name of a connection string by the pattern
// ^(?:(?P<user>.*?)(?::(?P<passwd>.*))?@)?(?:(?P<net>[^\(]*)(?:\((?P<addr>[^\)]*)\))?)?\/(?P<dbname>.*?)(?:\?(?P<params>[^\?]*))?$
// with leftmost-first matching; the empty text when it does not match.
std::string ParseSqlConnDBName(std::string_view conn);

// The connection string that reaches the server without the database: the text before the
// first "/" (all of it when there is none) and "/information_schema?charset=utf8mb4".
std::string BootstrapConnString(std::string_view conn);

}  // namespace mysqlds
