#include "storage/mysql/retention_lease.h"

#include <mysqld_error.h>

#include "storage/mysql/datasource.h"
#include "storage/mysql/readiness.h"

namespace mysqlds {
namespace {

// The row exists from the first take on; a take that meets the row written concurrently on
// another node loses like a take of a held lease.
constexpr const char* kCreateRow =
    "INSERT IGNORE INTO `retention_lease` (`id`, `holder`, `expires_at`, `turn`) "
    "VALUES (1, '', 0, 0)";
// turn flips on every change, so that a renewal within the same second still changes the
// row (an unchanged row is not written and would conflict with nothing).
constexpr const char* kTake =
    "UPDATE `retention_lease` SET `holder` = ?, `expires_at` = UNIX_TIMESTAMP() + ?, "
    "`turn` = 1 - `turn` WHERE `id` = 1 AND (`holder` = ? OR `expires_at` < UNIX_TIMESTAMP())";
constexpr const char* kRenew =
    "UPDATE `retention_lease` SET `expires_at` = UNIX_TIMESTAMP() + ?, `turn` = 1 - `turn` "
    "WHERE `id` = 1 AND `holder` = ? AND `expires_at` >= UNIX_TIMESTAMP()";
constexpr const char* kRelease =
    "UPDATE `retention_lease` SET `expires_at` = 0, `turn` = 1 - `turn` "
    "WHERE `id` = 1 AND `holder` = ?";

// A change that lost to a concurrent one (a lock conflict on one server, a failed
// certification on a cluster) changed nothing.
bool LostToAnother(const Connection& conn) { return conn.LastErrorCode() == ER_LOCK_DEADLOCK; }

// Rolls back; a connection whose rollback failed must not go back to its pool with an open
// transaction.
void Abandon(Connection& conn) {
  if (!conn.Lost() && conn.ExecText("ROLLBACK")) conn.Discard();
}

}  // namespace

const TableDef& RetentionLeaseTable() {
  static const TableDef kTable{"retention_lease",
                               {ColumnDef{"id", "INT", true, false, ColumnKind::kInt},
                                ColumnDef{"holder", "VARCHAR(255)", false, true, ColumnKind::kText},
                                ColumnDef{"expires_at", "BIGINT", false, true, ColumnKind::kInt},
                                ColumnDef{"turn", "INT", false, true, ColumnKind::kInt}},
                               {}};
  return kTable;
}

const std::string& RetentionDeleteSql() {
  // The batch's ids come from a walk of the index that stops after limit entries (forced: on
  // a small table the planner would rather scan and sort it all); the rows then go by their
  // primary key. NULL compares as unknown, so reports without a location time never match.
  static const std::string kSql =
      "DELETE `r` FROM `location_record` AS `r` JOIN (SELECT `id` FROM `location_record` "
      "FORCE INDEX (`idx_location_time_id`) WHERE `location_time` < ? "
      "ORDER BY `location_time`, `id` LIMIT ?) AS `batch` ON `r`.`id` = `batch`.`id`";
  return kSql;
}

util::Error DataSource::TakeRetentionLease(std::string_view holder, std::chrono::seconds ttl,
                                           bool* taken) {
  *taken = false;
  return OnPrimary("take_retention_lease", [&](Connection& conn) -> util::Error {
    *taken = false;
    if (util::Error err = conn.Execute(kCreateRow, {})) {
      return LostToAnother(conn) ? util::Error() : err;
    }
    const Param params[] = {Param::Text(holder), Param::Int(ttl.count()), Param::Text(holder)};
    if (util::Error err = conn.Execute(kTake, params)) {
      return LostToAnother(conn) ? util::Error() : err;
    }
    *taken = conn.AffectedRows() == 1;
    return {};
  });
}

util::Error DataSource::DeleteLocationsBefore(std::string_view holder, std::string_view cutoff,
                                              size_t limit, std::chrono::seconds ttl, bool* held,
                                              uint64_t* deleted) {
  *held = false;
  *deleted = 0;
  return OnPrimary("delete_locations", [&](Connection& conn) -> util::Error {
    *held = false;
    *deleted = 0;
    // Read committed: the deletion locks the rows it deletes, not the gaps beside them, so
    // that posts of old reports do not wait for it.
    util::Error err = conn.ExecText("SET TRANSACTION ISOLATION LEVEL READ COMMITTED");
    if (!err) err = conn.ExecText("START TRANSACTION");
    if (!err) {
      const Param renew[] = {Param::Int(ttl.count()), Param::Text(holder)};
      err = conn.Execute(kRenew, renew);
    }
    if (!err && conn.AffectedRows() != 1) {
      Abandon(conn);
      return {};
    }
    uint64_t count = 0;
    if (!err) {
      const Param params[] = {Param::Text(cutoff), Param::Int(static_cast<int64_t>(limit))};
      err = conn.Execute(RetentionDeleteSql(), params);
      count = conn.AffectedRows();
    }
    if (!err) err = conn.ExecText("COMMIT");
    if (!err) {
      *held = true;
      *deleted = count;
      return {};
    }
    if (conn.LastErrorCode() == kNodeNotReady) {
      conn.Discard();  // closing rolls back; the refusal moves the caller to the next server
      return err;
    }
    // A conflict with a concurrent change (a post of an old report, another take of the
    // lease) rolled the batch back; whether the lease is still held, the next renewal tells.
    Abandon(conn);
    return err;
  });
}

util::Error DataSource::ReleaseRetentionLease(std::string_view holder) {
  return OnPrimary("release_retention_lease", [&](Connection& conn) {
    const Param params[] = {Param::Text(holder)};
    return conn.Execute(kRelease, params);
  });
}

}  // namespace mysqlds
