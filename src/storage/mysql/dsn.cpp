#include "storage/mysql/dsn.h"

#include <algorithm>
#include <charconv>
#include <optional>

namespace mysqlds {
namespace {

util::Error Invalid(std::string_view what) {
  return util::Error::Make("invalid DSN: " + std::string(what));
}

// %XX and '+' decoding of a parameter value, as in a URL query.
bool QueryUnescape(std::string_view in, std::string* out) {
  out->clear();
  for (size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    if (c == '+') {
      out->push_back(' ');
    } else if (c == '%') {
      if (i + 2 >= in.size()) return false;
      int value = 0;
      auto [p, ec] = std::from_chars(in.data() + i + 1, in.data() + i + 3, value, 16);
      if (ec != std::errc() || p != in.data() + i + 3) return false;
      out->push_back(static_cast<char>(value));
      i += 2;
    } else {
      out->push_back(c);
    }
  }
  return true;
}

// A duration as the client writes it (30s, 500ms, 1m30s, 2h) or a bare number of seconds,
// rounded up to whole seconds since the client's timeouts are seconds. False for anything
// else, zero included (no timeout is not offered: a dead server must fail fast).
bool ParseSeconds(std::string_view text, unsigned* out) {
  if (text.empty()) return false;
  if (text.find_first_not_of("0123456789") == std::string_view::npos) {
    unsigned value = 0;
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || value == 0) return false;
    *out = value;
    return true;
  }
  double total_ms = 0;
  while (!text.empty()) {
    size_t digits = text.find_first_not_of("0123456789.");
    if (digits == 0 || digits == std::string_view::npos) return false;
    double value = 0;
    auto [p, ec] = std::from_chars(text.data(), text.data() + digits, value);
    if (ec != std::errc() || p != text.data() + digits) return false;
    text.remove_prefix(digits);
    size_t unit_len = std::min(text.find_first_of("0123456789."), text.size());
    std::string_view unit = text.substr(0, unit_len);
    text.remove_prefix(unit_len);
    if (unit == "h") {
      total_ms += value * 3600000;
    } else if (unit == "m") {
      total_ms += value * 60000;
    } else if (unit == "s") {
      total_ms += value * 1000;
    } else if (unit == "ms") {
      total_ms += value;
    } else {
      return false;
    }
  }
  if (total_ms <= 0 || total_ms > 86400000.0) return false;
  *out = static_cast<unsigned>((total_ms + 999) / 1000);
  return true;
}

util::Error ParseParams(std::string_view params, Dsn* dsn) {
  while (!params.empty()) {
    size_t amp = params.find('&');
    std::string_view pair = params.substr(0, amp);
    params = amp == std::string_view::npos ? std::string_view{} : params.substr(amp + 1);
    size_t eq = pair.find('=');
    if (eq == std::string_view::npos) continue;  // a key without value carries nothing
    std::string_view key = pair.substr(0, eq);
    std::string value;
    if (!QueryUnescape(pair.substr(eq + 1), &value)) {
      return Invalid("invalid escape in the value of parameter " + std::string(key));
    }
    if (key == "charset") {
      dsn->charset = value;
    } else if (key == "collation") {
      dsn->collation = value;
    } else if (key == "timeout" || key == "readTimeout" || key == "writeTimeout") {
      unsigned seconds = 0;
      if (!ParseSeconds(value, &seconds)) {
        return Invalid("invalid duration in parameter " + std::string(key));
      }
      (key == "timeout"       ? dsn->connect_timeout
       : key == "readTimeout" ? dsn->read_timeout
                              : dsn->write_timeout) = seconds;
    }
    // parseTime, loc and the client's other parameters need nothing from this client.
  }
  return {};
}

util::Error SplitAddress(Dsn* dsn) {
  if (dsn->net.empty()) dsn->net = "tcp";
  if (dsn->net == "unix") {
    if (dsn->addr.empty()) dsn->addr = "/tmp/mysql.sock";
    return {};
  }
  if (dsn->net != "tcp") return Invalid("unknown network (use tcp or unix)");
  if (dsn->addr.empty()) dsn->addr = "127.0.0.1:3306";
  std::string_view addr = dsn->addr;
  std::string_view port;
  if (addr.front() == '[') {  // [IPv6]:port
    size_t close = addr.find(']');
    if (close == std::string_view::npos) return Invalid("unterminated IPv6 address");
    dsn->host = std::string(addr.substr(1, close - 1));
    std::string_view after = addr.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return Invalid("malformed address");
      port = after.substr(1);
    }
  } else {
    size_t colon = addr.rfind(':');
    dsn->host = std::string(addr.substr(0, colon));
    if (colon != std::string_view::npos) port = addr.substr(colon + 1);
  }
  if (dsn->host.empty()) dsn->host = "127.0.0.1";
  if (!port.empty() || dsn->addr.back() == ':') {
    unsigned value = 0;
    auto [p, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (port.empty() || ec != std::errc() || p != port.data() + port.size() || value == 0 ||
        value > 65535) {
      return Invalid("invalid port in the address");
    }
    dsn->port = value;
  }
  return {};
}

}  // namespace

std::string Dsn::ConnectionCharset() const {
  if (charset.empty()) return "utf8mb4";
  return charset.substr(0, charset.find(','));
}

util::Error ParseDsn(std::string_view text, Dsn* out) {
  Dsn dsn;
  // The last "/" separates the database name: a password or a socket path may hold "/".
  size_t slash = text.rfind('/');
  if (slash == std::string_view::npos) {
    if (!text.empty()) return Invalid("missing the slash separating the database name");
  } else {
    std::string_view head = text.substr(0, slash);
    size_t at = head.rfind('@');
    std::string_view server = head;
    if (at != std::string_view::npos) {
      std::string_view cred = head.substr(0, at);
      size_t colon = cred.find(':');
      dsn.user = std::string(cred.substr(0, colon));
      if (colon != std::string_view::npos) dsn.password = std::string(cred.substr(colon + 1));
      server = head.substr(at + 1);
    }
    size_t paren = server.find('(');
    if (paren != std::string_view::npos) {
      if (server.back() != ')') {
        if (server.substr(paren + 1).find(')') != std::string_view::npos) {
          return Invalid("did you forget to escape a param value?");
        }
        return Invalid("network address not terminated (missing closing brace)");
      }
      dsn.addr = std::string(server.substr(paren + 1, server.size() - paren - 2));
      server = server.substr(0, paren);
    }
    dsn.net = std::string(server);
    std::string_view tail = text.substr(slash + 1);
    size_t question = tail.find('?');
    dsn.dbname = std::string(tail.substr(0, question));
    if (question != std::string_view::npos) {
      if (util::Error err = ParseParams(tail.substr(question + 1), &dsn)) return err;
    }
  }
  if (util::Error err = SplitAddress(&dsn)) return err;
  *out = std::move(dsn);
  return {};
}

// The pattern is matched by hand, trying its alternatives in the order of leftmost-first
// backtracking: std::regex has no named groups, and its '.' also refuses '\r'. In the
// pattern, '.' is any byte but '\n'.
namespace {

using Match = std::optional<std::string_view>;

// \/(?P<dbname>.*?)(?:\?(?P<params>[^\?]*))?$ from position q.
Match MatchTail(std::string_view s, size_t q) {
  if (q >= s.size() || s[q] != '/') return std::nullopt;
  for (size_t d = q + 1; d <= s.size(); ++d) {  // .*? grows one byte at a time
    if (d > q + 1 && s[d - 1] == '\n') return std::nullopt;
    bool params_to_end =
        d < s.size() && s[d] == '?' && s.find('?', d + 1) == std::string_view::npos;
    if (params_to_end || d == s.size()) return s.substr(q + 1, d - q - 1);
  }
  return std::nullopt;
}

// (?:(?P<net>[^\(]*)(?:\((?P<addr>[^\)]*)\))?)? and the tail, from position pos.
Match MatchServer(std::string_view s, size_t pos) {
  size_t run = pos;  // [^\(]* takes as much as it can, then gives back
  while (run < s.size() && s[run] != '(') ++run;
  for (size_t n = run;; --n) {
    if (n < s.size() && s[n] == '(') {
      size_t close = s.find(')', n + 1);
      if (close != std::string_view::npos) {
        if (Match m = MatchTail(s, close + 1)) return m;
      }
    }
    if (Match m = MatchTail(s, n)) return m;
    if (n == pos) return std::nullopt;
  }
}

}  // namespace

std::string ParseSqlConnDBName(std::string_view s) {
  // (?:(?P<user>.*?)(?::(?P<passwd>.*))?@)? first with the credentials, user growing.
  for (size_t u = 0; u <= s.size(); ++u) {
    if (u > 0 && s[u - 1] == '\n') break;
    if (u < s.size() && s[u] == ':') {
      size_t end = s.find('\n', u + 1);  // .* stops before a line break
      if (end == std::string_view::npos) end = s.size();
      for (size_t p = end; p > u; --p) {  // the password as long as it can be
        if (p < s.size() && s[p] == '@') {
          if (Match m = MatchServer(s, p + 1)) return std::string(*m);
        }
      }
    }
    if (u < s.size() && s[u] == '@') {
      if (Match m = MatchServer(s, u + 1)) return std::string(*m);
    }
  }
  if (Match m = MatchServer(s, 0)) return std::string(*m);
  return "";
}

std::string BootstrapConnString(std::string_view conn) {
  return std::string(conn.substr(0, conn.find('/'))) + "/information_schema?charset=utf8mb4";
}

}  // namespace mysqlds
