#include "storage/mysql/readiness.h"

#include <array>
#include <string>

#include "storage/mysql/errors.h"

namespace mysqlds {

namespace {

// The value of one row of a SHOW ... LIKE statement; the empty text when it has none.
util::Error ShowValue(Connection& conn, const std::string& sql, std::string* value) {
  static const std::array<ColumnKind, 2> kKinds{ColumnKind::kText, ColumnKind::kText};
  RowBuffer row(kKinds);
  value->clear();
  return conn.Query(sql, {}, row, [&] {
    *value = row.Bytes(1);
    return util::Error();
  });
}

}  // namespace

util::Error IsClusterNode(Connection& conn, bool* node) {
  static const std::string kWsrepOn = "SHOW GLOBAL VARIABLES LIKE 'wsrep_on'";
  std::string value;
  util::Error err = ShowValue(conn, kWsrepOn, &value);
  *node = !err && value == "ON";
  return err;
}

util::Error CheckReady(Connection& conn) {
  static const std::string kWsrepReady = "SHOW GLOBAL STATUS LIKE 'wsrep_ready'";
  // A server without Galera replication (or with it switched off) is ready when it answers;
  // it reports wsrep_ready OFF all the same.
  bool node = false;
  if (util::Error err = IsClusterNode(conn, &node)) return err;
  if (!node) return {};
  std::string value;
  if (util::Error err = ShowValue(conn, kWsrepReady, &value)) return err;
  if (value != "ON")
    return util::Error::Make("WSREP has not yet prepared node for application use");
  return {};
}

bool ServerFailed(const Connection& conn) {
  return conn.Lost() || conn.LastErrorCode() == kNodeNotReady;
}

}  // namespace mysqlds
