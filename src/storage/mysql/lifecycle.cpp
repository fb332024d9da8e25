// Open and Close of the MySQL data source.
#include <array>

#include "logging/logger.h"
#include "model/bot_type.h"
#include "model/location_record.h"
#include "model/tables.h"
#include "storage/mysql/datasource.h"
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

const std::array<TableDef, 5>& Tables() {
  static const std::array<TableDef, 5> kTables{
      TableOf<model::QQBot>(), TableOf<model::WebHook>(), TableOf<model::BotType>(),
      TableOf<model::BotAccess>(), TableOf<model::LocationRecord>()};
  return kTables;
}

}  // namespace

util::Error DataSource::Open(database::OpenMode mode) {
  LOG_DEBUG("[mysql] 连接数据库");
  if (mode == database::OpenMode::kPrepare) {
    for (const std::string& conn : config_.DataSources) {
      if (util::Error err = CreateDatabase(conn)) LOG_FATAL(err.Text());
    }
  }
  for (auto& pool : group_->Pools()) {
    storage::Notice(storage::NoticeLevel::kInfo, "PING DATABASE mysql");
    Lease lease;
    util::Error err = pool->Acquire(&lease);
    if (!err) err = lease->Ping();
    if (err) LOG_FATALF("[mysql] 数据库连接失败, {}", err.Text());
  }
  LOG_DEBUG("[mysql] 数据库 连接成功");
  if (mode == database::OpenMode::kPrepare) {
    const Dsn& primary = group_->Primary().dsn();
    std::string charset = primary.charset.empty() ? "" : primary.ConnectionCharset();
    util::Error err =
        OnPrimary([&](Connection& conn) { return SyncTables(conn, Tables(), charset); });
    if (err) LOG_FATAL(err.Text());
    LOG_DEBUG("[mysql] 数据表 同步成功");
  }
  return {};
}

util::Error DataSource::Ping() {
  for (auto& pool : group_->Pools()) {
    // A connection apart from the pool, so that a full pool does not read as a dead server.
    Dsn dsn = pool->dsn();
    dsn.connect_timeout = dsn.read_timeout = dsn.write_timeout = 1;
    std::unique_ptr<Connection> conn;
    util::Error err = Connection::Open(dsn, &conn);
    if (!err) err = conn->Ping();
    if (err) return err;
  }
  return {};
}

util::Error DataSource::Close() {
  LOG_DEBUG("[mysql] 关闭数据库连接");
  group_->Close();
  return {};
}

}  // namespace mysqlds
