#include "storage/mysql/add_guard.h"

#include <mysqld_error.h>

#include <string>

#include "storage/mysql/readiness.h"
#include "storage/mysql/retry_pause.h"

namespace mysqlds {
namespace {

constexpr int kAttempts = 10;

// Rolls back; a connection whose rollback failed must not go back to its pool with an open
// transaction.
void Abandon(Connection& conn) {
  if (!conn.Lost() && conn.ExecText("ROLLBACK")) conn.Discard();
}

}  // namespace

const TableDef& AddGuardTable() {
  static const TableDef kTable{"bot_type_guard",
                               {ColumnDef{"id", "INT", true, false, ColumnKind::kInt},
                                ColumnDef{"turn", "INT", false, true, ColumnKind::kInt}},
                               {}};
  return kTable;
}

util::Error RunGuardedAdd(Connection& conn, const std::function<util::Error()>& body) {
  // Flipping turn changes the row on every add (an unchanged row would not be written,
  // and so would not conflict); the first add creates it.
  static const std::string kTake =
      "INSERT INTO `bot_type_guard` (`id`, `turn`) VALUES (1, 0) "
      "ON DUPLICATE KEY UPDATE `turn` = 1 - `turn`";
  util::Error err;
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    // Read committed: the test for the name after the guard sees the adds committed while
    // this one waited for it.
    err = conn.ExecText("SET TRANSACTION ISOLATION LEVEL READ COMMITTED");
    if (!err) err = conn.ExecText("START TRANSACTION");
    if (!err) err = conn.Execute(kTake, {});
    if (!err) err = body();
    if (!err) err = conn.ExecText("COMMIT");
    if (!err) return {};
    unsigned code = conn.LastErrorCode();
    if (code == kNodeNotReady) {
      // Closing the connection rolls back; the refusal stays the last error, so that the
      // caller moves to the next ready server.
      conn.Discard();
      return err;
    }
    Abandon(conn);
    if (conn.Lost() || code != ER_LOCK_DEADLOCK) return err;
    PauseBeforeRetry(attempt);
  }
  return err;
}

}  // namespace mysqlds
