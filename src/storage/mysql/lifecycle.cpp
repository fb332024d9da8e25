// Open and Close of the MySQL data source.
#include <mysqld_error.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <thread>

#include "logging/logger.h"
#include "model/bot_type.h"
#include "model/location_record.h"
#include "model/tables.h"
#include "storage/mysql/add_guard.h"
#include "storage/mysql/datasource.h"
#include "storage/mysql/readiness.h"
#include "storage/mysql/retention_lease.h"
#include "storage/mysql/sync.h"
#include "storage/notice.h"

namespace mysqlds {
namespace {

// Creates the database of one connection string on its server, through a connection that
// names no database.
util::Error CreateDatabase(const std::string& conn) {
  Dsn dsn;
  if (util::Error err = ParseDsn(BootstrapConnString(conn), &dsn)) return err;
  std::unique_ptr<Connection> bootstrap;
  if (util::Error err = Connection::Open(dsn, &bootstrap)) return err;
  // The name is quoted: a name that needs quoting (a hyphen) works, and no text of the
  // connection string can change the statement.
  return bootstrap->ExecText("Create Database If Not Exists " + Quoted(ParseSqlConnDBName(conn)) +
                             " Character Set utf8mb4;");
}

// The records' tables and, last, the helper tables of bot type adds and of retention.
const std::array<TableDef, 7>& Tables() {
  static const std::array<TableDef, 7> kTables{
      TableOf<model::QQBot>(),     TableOf<model::WebHook>(),        TableOf<model::BotType>(),
      TableOf<model::BotAccess>(), TableOf<model::LocationRecord>(), AddGuardTable(),
      RetentionLeaseTable()};
  return kTables;
}

// Whether a failed synchronisation statement may have lost a race with another instance's
// synchronisation (a column or index that the other added or dropped first, a conflict of
// their statements on a cluster): looked at again, the tables then need less or nothing.
bool LostSyncRace(unsigned code) {
  switch (code) {
    case ER_TABLE_EXISTS_ERROR:
    case ER_DUP_FIELDNAME:
    case ER_DUP_KEYNAME:
    case ER_CANT_DROP_FIELD_OR_KEY:
    case ER_LOCK_DEADLOCK:
    case ER_LOCK_WAIT_TIMEOUT:
      return true;
    default:
      return false;
  }
}

}  // namespace

util::Error DataSource::Open(database::OpenMode mode) {
  // Blocking (poll): the start and a reload open on the service's own thread, not on an io one.
  LOG_DEBUG("[mysql] 连接数据库");
  // With several connection strings the service starts when one server answers; the others
  // are logged and watched. With one, its failure ends the process.
  const bool several = group_->Size() > 1;
  std::vector<util::Error> failed(group_->Size());
  if (mode == database::OpenMode::kPrepare) {
    for (size_t i = 0; i < config_.DataSources.size() && i < failed.size(); ++i) {
      util::Error err = CreateDatabase(config_.DataSources[i]);
      if (!err) continue;
      if (!several) LOG_FATAL(err.Text());
      LOG_ERROR(err.Text());
      failed[i] = err;
    }
  }
  for (size_t i = 0; i < group_->Size(); ++i) {
    if (failed[i]) continue;
    storage::Notice(storage::NoticeLevel::kInfo, "PING DATABASE mysql");
    Lease lease;
    util::Error err = group_->At(i).Acquire(&lease);
    if (!err) err = lease->Ping();
    if (!err && several) err = CheckReady(*lease);
    if (!err) continue;
    if (!several) LOG_FATALF("[mysql] 数据库连接失败, {}", err.Text());
    LOG_ERRORF("[mysql] 数据库连接失败, {}", err.Text());
    failed[i] = err;
  }
  if (several) {
    for (size_t i = 0; i < failed.size(); ++i) {
      if (failed[i]) group_->failover().ReportDown(i, failed[i]);
    }
    if (std::all_of(failed.begin(), failed.end(), [](const util::Error& e) { return !e.Ok(); })) {
      LOG_FATALF("[mysql] 数据库连接失败, {}", failed.back().Text());
    }
  }
  LOG_DEBUG("[mysql] 数据库 连接成功");
  if (mode == database::OpenMode::kPrepare) {
    const Dsn& primary = group_->Primary().dsn();
    std::string charset = primary.charset.empty() ? "" : primary.ConnectionCharset();
    if (util::Error err = SynchroniseTables(charset)) LOG_FATAL(err.Text());
    LOG_DEBUG("[mysql] 数据表 同步成功");
  }
  group_->failover().StartWatch();
  return {};
}

// Blocking: part of the start (and of a reload's preparation), on the service's own thread.
util::Error DataSource::SynchroniseTables(const std::string& charset) {
  constexpr int kAttempts = 5;
  util::Error err;
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    unsigned code = 0;
    err = OnPrimary([&](Connection& conn) {
      util::Error e = SyncTables(conn, Tables(), charset);
      code = conn.LastErrorCode();
      return e;
    });
    if (!err || !LostSyncRace(code)) return err;
    std::this_thread::sleep_for(std::chrono::milliseconds(50 * attempt));
  }
  return err;
}

util::Error DataSource::OnCluster(bool* cluster) {
  *cluster = false;
  return OnPrimary([cluster](Connection& conn) { return IsClusterNode(conn, cluster); });
}

util::Error DataSource::Ping() {
  // A connection apart from the pool, so that a full pool does not read as a dead server.
  // With several servers the data source serves while one of them answers.
  util::Error first;
  for (auto& pool : group_->Pools()) {
    Dsn dsn = pool->dsn();
    dsn.connect_timeout = dsn.read_timeout = dsn.write_timeout = 1;
    std::unique_ptr<Connection> conn;
    util::Error err = Connection::Open(dsn, &conn);
    if (!err) err = conn->Ping();
    if (!err) return {};
    if (!first) first = err;
  }
  return first;
}

util::Error DataSource::Close() {
  LOG_DEBUG("[mysql] 关闭数据库连接");
  group_->Close();
  return {};
}

}  // namespace mysqlds
