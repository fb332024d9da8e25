#include "storage/mysql/readiness.h"

#include <array>
#include <string>

#include "storage/mysql/errors.h"

namespace mysqlds {

util::Error CheckReady(Connection& conn) {
  static const std::string kSql = "SHOW GLOBAL STATUS LIKE 'wsrep_ready'";
  static const std::array<ColumnKind, 2> kKinds{ColumnKind::kText, ColumnKind::kText};
  RowBuffer row(kKinds);
  bool ready = true;  // no such status: not a Galera node
  util::Error err = conn.Query(kSql, {}, row, [&] {
    ready = row.Bytes(1) == "ON";
    return util::Error();
  });
  if (err) return err;
  if (!ready) return util::Error::Make("WSREP has not yet prepared node for application use");
  return {};
}

bool ServerFailed(const Connection& conn) {
  return conn.Lost() || conn.LastErrorCode() == kNodeNotReady;
}

}  // namespace mysqlds
