// The five operations of the MySQL data source behind the HTTP API.
#include <deque>

#include <fmt/format.h>

#include "model/bot_type.h"
#include "model/location_record.h"
#include "storage/mysql/datasource.h"
#include "storage/mysql/record_io.h"

namespace mysqlds {
namespace {

const TableDef& BotTypeTable() {
  static const TableDef kTable = TableOf<model::BotType>();
  return kTable;
}

const TableDef& LocationTable() {
  static const TableDef kTable = TableOf<model::LocationRecord>();
  return kTable;
}

std::string SelectSql(const TableDef& table, std::string_view condition) {
  std::string sql = "SELECT " + ColumnList(table) + " FROM " + Quoted(table.name);
  if (!condition.empty()) sql += " WHERE " + std::string(condition);
  return sql;
}

std::string InsertSql(const TableDef& table) {
  std::string marks;
  for (size_t i = 0; i < table.columns.size(); ++i) marks += i == 0 ? "?" : ", ?";
  return "INSERT INTO " + Quoted(table.name) + " (" + ColumnList(table) + ") VALUES (" + marks +
         ")";
}

// One server-side lock serialises the test and the insert of AddBotType across every
// connection, process and instance that uses the same database. The lock is per database
// rather than per name so that names equal only under the column's collation (letter case,
// trailing spaces) are serialised too.
constexpr const char* kLockName = "CONCAT('orvane:bot_type:', SHA1(DATABASE()))";
constexpr int kLockWaitSeconds = 5;

util::Error TakeAddLock(Connection& conn) {
  static const std::string kSql =
      fmt::format("SELECT GET_LOCK({}, {})", kLockName, kLockWaitSeconds);
  static const ColumnKind kKinds[] = {ColumnKind::kInt};
  RowBuffer row(kKinds);
  bool granted = false;
  util::Error err = conn.Query(kSql, {}, row, [&] {
    granted = !row.IsNull(0) && row.Int(0) == 1;
    return util::Error();
  });
  if (err) return err;
  if (!granted) return util::Error::Make("添加类型繁忙, 请稍后重试");
  return {};
}

void ReleaseAddLock(Connection& conn) {
  static const std::string kSql = fmt::format("SELECT RELEASE_LOCK({})", kLockName);
  static const ColumnKind kKinds[] = {ColumnKind::kInt};
  RowBuffer row(kKinds);
  // A lock that could not be released must not stay with a pooled connection: closing the
  // connection releases it.
  if (conn.Query(kSql, {}, row, [] { return util::Error(); })) conn.Discard();
}

// Whether a row of bot_type has column `column` equal to value.
util::Error BotTypeExists(Connection& conn, const std::string& sql, std::string_view value,
                          bool* found) {
  RowBuffer row(ColumnKinds(BotTypeTable()));
  const Param params[] = {Param::Text(value)};
  *found = false;
  return conn.Query(sql, params, row, [&] {
    *found = true;
    return util::Error();
  });
}

}  // namespace

bool IsBlank(std::string_view text) {
  for (char c : text) {
    if (c != ' ' && (c < '\t' || c > '\r')) return false;
  }
  return true;
}

util::Error DataSource::OnPrimary(const std::function<util::Error(Connection&)>& fn,
                                  const bool* delivered) {
  for (int attempt = 0;; ++attempt) {
    Lease lease;
    if (util::Error err = group_->Primary().Acquire(&lease)) return err;
    util::Error err = fn(*lease);
    bool retry = err && lease->Lost() && !lease->WriteSent() &&
                 (delivered == nullptr || !*delivered) && attempt == 0;
    if (!retry) return err;
  }
}

util::Error DataSource::OnPrimary(std::string_view operation,
                                  const std::function<util::Error(Connection&)>& fn,
                                  const bool* delivered) {
  storage::OperationTimer timer(observer_.get(), operation);
  return timer.Done(OnPrimary(fn, delivered));
}

util::Error DataSource::AddBotType(const model::BotType& bt) {
  if (IsBlank(bt.Id)) return util::Error::Make("id 不能为空");
  if (IsBlank(bt.Name)) return util::Error::Make("类型名称 不能为空");
  static const std::string kFind = SelectSql(BotTypeTable(), "`name` = ? LIMIT 1");
  static const std::string kInsert = InsertSql(BotTypeTable());
  return OnPrimary("add_bot_type", [&](Connection& conn) -> util::Error {
    if (util::Error err = TakeAddLock(conn)) return err;
    bool found = false;
    util::Error err = BotTypeExists(conn, kFind, bt.Name, &found);
    if (!err && found) err = util::Error::Make(fmt::format("类型 {} 已存在", bt.Name));
    if (!err) {
      std::deque<std::string> texts;
      std::vector<Param> params = RecordParams(bt, &texts);
      err = conn.Execute(kInsert, params);
    }
    if (!conn.Lost()) ReleaseAddLock(conn);
    return err;
  });
}

util::Error DataSource::DeleteBotTypeById(std::string_view id) {
  if (IsBlank(id)) return util::Error::Make("id 不能为空");
  static const std::string kFind = SelectSql(BotTypeTable(), "`id` = ? LIMIT 1");
  static const std::string kDelete = "DELETE FROM `bot_type` WHERE `id` = ? LIMIT 1";
  return OnPrimary("delete_bot_type", [&](Connection& conn) -> util::Error {
    bool found = false;
    if (util::Error err = BotTypeExists(conn, kFind, id, &found)) return err;
    if (!found) return util::Error::Make(fmt::format("类型id {} 不存在", id));
    const Param params[] = {Param::Text(id)};
    return conn.Execute(kDelete, params);
  });
}

util::Error DataSource::GetAllBotTypes(std::vector<model::BotType>* out) {
  static const std::string kSql = SelectSql(BotTypeTable(), "");
  out->clear();
  util::Error err = OnPrimary("list_bot_types", [&](Connection& conn) {
    out->clear();
    RowBuffer row(ColumnKinds(BotTypeTable()));
    return conn.Query(kSql, {}, row, [&] {
      model::BotType bt;
      if (util::Error e = RecordFromRow(row, BotTypeTable(), &bt)) return e;
      out->push_back(std::move(bt));
      return util::Error();
    });
  });
  if (err) out->clear();
  return err;
}

util::Error DataSource::RecordLocation(const model::LocationRecord& record) {
  static const std::string kInsert = InsertSql(LocationTable());
  std::deque<std::string> texts;
  std::vector<Param> params = RecordParams(record, &texts);
  return OnPrimary("record_location",
                   [&](Connection& conn) { return conn.Execute(kInsert, params); });
}

util::Error DataSource::ForEachLocationRecord(
    const dto::GetDto& query,
    const std::function<util::Error(const model::LocationRecord&)>& visit) {
  static const std::string kAll = SelectSql(LocationTable(), "1=1");
  static const std::string kFrom = SelectSql(LocationTable(), "1=1 AND location_time >= ?");
  static const std::string kTo = SelectSql(LocationTable(), "1=1 AND location_time <= ?");
  static const std::string kBetween =
      SelectSql(LocationTable(), "1=1 AND location_time >= ? AND location_time <= ?");
  std::string start = query.StartTime ? query.StartTime->String() : "";
  std::string end = query.EndTime ? query.EndTime->String() : "";
  std::vector<Param> params;
  if (query.StartTime) params.push_back(Param::Text(start));
  if (query.EndTime) params.push_back(Param::Text(end));
  const std::string& sql =
      query.StartTime ? (query.EndTime ? kBetween : kFrom) : (query.EndTime ? kTo : kAll);
  bool delivered = false;
  return OnPrimary(
      "query_locations",
      [&](Connection& conn) {
        RowBuffer row(ColumnKinds(LocationTable()));
        model::LocationRecord record;
        return conn.Query(sql, params, row, [&] {
          if (util::Error e = RecordFromRowInPlace(row, LocationTable(), &record)) return e;
          delivered = true;
          return visit(record);
        });
      },
      &delivered);
}

util::Error DataSource::GetLocationRecord(const dto::GetDto& query,
                                          std::vector<model::LocationRecord>* out) {
  out->clear();
  util::Error err = ForEachLocationRecord(query, [out](const model::LocationRecord& r) {
    out->push_back(r);
    return util::Error();
  });
  if (err) out->clear();
  return err;
}

}  // namespace mysqlds
