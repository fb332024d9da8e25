// The five operations of the MySQL data source behind the HTTP API.
#include <mysqld_error.h>

#include <deque>
#include <optional>

#include <fmt/format.h>

#include "model/bot_type.h"
#include "model/location_record.h"
#include "storage/mysql/add_guard.h"
#include "storage/mysql/datasource.h"
#include "storage/mysql/record_io.h"
#include "storage/mysql/resend.h"
#include "storage/mysql/retry_pause.h"
#include "storage/mysql/window_query.h"

namespace mysqlds {
namespace {

// The columns stand in the order of table.columns, as in ColumnKinds, so a RowBuffer built from
// the same table fits the result. The condition is pasted in as it is: callers pass fixed text and
// bind values to its question marks.
std::string SelectSql(const TableDef& table, std::string_view condition) {
  std::string sql = "SELECT " + ColumnList(table) + " FROM " + Quoted(table.name);
  if (!condition.empty()) sql += " WHERE " + std::string(condition);
  return sql;
}

// One mark per column, "?, ?, ?" for three; the parameters must come in the order of
// table.columns.
std::string InsertSql(const TableDef& table) {
  std::string marks;
  for (size_t i = 0; i < table.columns.size(); ++i) marks += i == 0 ? "?" : ", ?";
  return "INSERT INTO " + Quoted(table.name) + " (" + ColumnList(table) + ") VALUES (" + marks +
         ")";
}

// Whether a row of bot_type has column `column` equal to value.
util::Error BotTypeExists(Connection& conn, const std::string& sql, std::string_view value,
                          bool* found) {
  // Finding no row is not an error: the query succeeds and *found stays false.
  RowBuffer row(ColumnKinds(BotTypeTable()));
  const Param params[] = {Param::Text(value)};
  *found = false;
  return conn.Query(sql, params, row, [&] {
    *found = true;
    return util::Error();
  });
}

// Where the record id stands in (location_time, id) order; an error when there is none.
util::Error FindKeysetStart(Connection& conn, const std::string& id,
                            std::optional<KeysetStart>* out) {
  static const std::string kSql = KeysetLookupSql(LocationTable());
  static const ColumnKind kKinds[] = {ColumnKind::kTime};
  RowBuffer row(kKinds);
  const Param params[] = {Param::Text(id)};
  out->reset();
  util::Error err = conn.Query(kSql, params, row, [&] {
    // A record whose time is NULL still gives a start, with no time in it; only an empty *out
    // means that the record does not exist.
    KeysetStart start{std::nullopt, id};
    if (!row.IsNull(0)) {
      const MYSQL_TIME& t = row.Time(0);
      // The wall-clock fields are copied without a zone conversion, so the text equals the stored
      // value: 7:08:09 on 5 March 2024 becomes "2024-03-05 07:08:09".
      start.time = fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", t.year, t.month, t.day,
                               t.hour, t.minute, t.second);
    }
    *out = std::move(start);
    return util::Error();
  });
  if (err) return err;
  if (!*out) return util::Error::Make(fmt::format("afterId {} 对应的记录不存在", id));
  return {};
}

}  // namespace

// True for the empty text. Besides the space, the range from '\t' to '\r' counts as blank (tab,
// line feed, vertical tab, form feed, carriage return). Bytes of multi-byte UTF-8 characters fall
// outside it whether char is signed or not, so a full-width space is not blank.
bool IsBlank(std::string_view text) {
  for (char c : text) {
    if (c != ' ' && (c < '\t' || c > '\r')) return false;
  }
  return true;
}

util::Error DataSource::OnPrimary(std::string_view operation,
                                  const std::function<util::Error(Connection&)>& fn,
                                  const bool* delivered) {
  storage::OperationTimer timer(observer_.get(), operation);
  // The inner call finishes before Done runs, so one operation is timed with all its attempts on
  // all servers.
  return timer.Done(OnPrimary(fn, delivered));
}

util::Error DataSource::AddBotType(const model::BotType& bt) {
  if (IsBlank(bt.Id)) return util::Error::Make("id 不能为空");
  if (IsBlank(bt.Name)) return util::Error::Make("类型名称 不能为空");
  static const std::string kFind = SelectSql(BotTypeTable(), "`name` = ? LIMIT 1");
  static const std::string kInsert = InsertSql(BotTypeTable());
  return OnPrimary("add_bot_type", [&](Connection& conn) {
    // The lookup and the insert are handed over as one unit, because between them another add of
    // the same name could slip in.
    return RunGuardedAdd(conn, [&]() -> util::Error {
      bool found = false;
      if (util::Error err = BotTypeExists(conn, kFind, bt.Name, &found)) return err;
      if (found) return util::Error::Make(fmt::format("类型 {} 已存在", bt.Name));
      // A deque leaves its elements in place as it grows, so parameters that refer to earlier
      // texts stay valid; it has to live until Execute returns.
      std::deque<std::string> texts;
      std::vector<Param> params = RecordParams(bt, &texts);
      return conn.Execute(kInsert, params);
    });
  });
}

util::Error DataSource::DeleteBotTypeById(std::string_view id) {
  if (IsBlank(id)) return util::Error::Make("id 不能为空");
  static const std::string kFind = SelectSql(BotTypeTable(), "`id` = ? LIMIT 1");
  static const std::string kDelete = "DELETE FROM `bot_type` WHERE `id` = ? LIMIT 1";
  return OnPrimary("delete_bot_type", [&](Connection& conn) -> util::Error {
    bool found = false;
    // Looked up first because a DELETE that matches no row is no error in MySQL, and the caller is
    // to learn that the id is unknown.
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
    // OnPrimary may run this function again after a lost connection: if 3 of 5 rows had arrived,
    // the second run would otherwise end with 8. As no row leaves this method before the end, no
    // delivered flag is needed.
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

util::Error DataSource::RecordLocation(const model::LocationRecord& record,
                                       database::StoreOutcome* outcome) {
  static const std::string kInsert = InsertSql(LocationTable());
  *outcome = {};
  std::deque<std::string> texts;
  // Built once, outside the function given to OnPrimary, and used again by each attempt on
  // whichever server it runs.
  std::vector<Param> params = RecordParams(record, &texts);
  bool duplicate_id = false;
  util::Error err = OnPrimary("record_location", [&](Connection& conn) -> util::Error {
    // Without a resend key a repeated report cannot be recognised, so the record is simply
    // inserted.
    if (!database::HasResendKey(record)) {
      // A lost race (a deadlock, or a certification conflict with another node's insert)
      // rolled the insert back: it runs again.
      for (int attempt = 1;; ++attempt) {
        util::Error e = conn.Execute(kInsert, params);
        duplicate_id = e && conn.LastErrorCode() == ER_DUP_ENTRY;
        if (!e || !LostRace(conn) || attempt >= kResendAttempts) return e;
        PauseBeforeRetry(attempt);
      }
    }
    const ResendKey key = ResendKeyOf(record);
    // The stored report, if any, of the record's key (*found: whether there is one).
    auto stored = [&](bool* found) -> util::Error {
      std::map<ResendKey, model::LocationRecord> reports;
      if (util::Error f = FindStoredReports(conn, std::span(&key, 1), &reports)) return f;
      auto it = reports.find(key);
      *found = it != reports.end();
      if (*found) *outcome = {true, std::move(it->second)};
      return {};
    };
    // Two copies of one report may both find nothing here. One insert wins; the other gets
    // ER_DUP_ENTRY, reads the winner's row and succeeds with it in *outcome. After a lost race the
    // loop starts again at the read, since the winner may have been the same report.
    for (int attempt = 1;; ++attempt) {
      // A resend is found by a read that takes no lock; only a report not seen yet is
      // inserted, and the unique index decides between inserts that race.
      bool found = false;
      if (util::Error f = stored(&found)) return f;
      if (found) return {};
      util::Error e = conn.Execute(kInsert, params);
      if (!e) return {};
      if (conn.LastErrorCode() == ER_DUP_ENTRY) {
        // The unique index or the primary key: the stored report tells which.
        if (util::Error f = stored(&found)) return f;
        if (found) return {};
        // No report has this key, so the clash is over the id, which belongs to another record:
        // the caller gets the insert's error.
        duplicate_id = true;
        return e;
      }
      if (!LostRace(conn) || attempt >= kResendAttempts) return e;
      PauseBeforeRetry(attempt);
    }
  });
  // Done after OnPrimary has returned, when the connection is back in its pool, and once however
  // many attempts were made.
  if (duplicate_id) ReportDuplicateId(record.Id);
  return err;
}

util::Error DataSource::ForEachLocationRecord(
    const dto::GetDto& query,
    const std::function<util::Error(const model::LocationRecord&)>& visit) {
  if (util::Error err = dto::CheckPaging(query)) return err;
  bool delivered = false;
  return OnPrimary(
      "query_locations",
      [&](Connection& conn) {
        std::optional<KeysetStart> after;
        if (query.AfterId) {
          // Looked up inside the function, so a retry on another server finds the starting point
          // there anew.
          if (util::Error err = FindKeysetStart(conn, *query.AfterId, &after)) return err;
        }
        WindowStatement st;
        BuildWindowStatement(LocationTable(), query, after, &st);
        RowBuffer row(ColumnKinds(LocationTable()));
        // One object is refilled for each row, so visit must copy whatever it keeps.
        model::LocationRecord record;
        return conn.Query(st.sql, st.params, row, [&] {
          if (util::Error e = RecordFromRowInPlace(row, LocationTable(), &record)) return e;
          // Set before visit runs: from the first row on, a lost connection ends the query with an
          // error, because a second run would visit the same rows again.
          delivered = true;
          return visit(record);
        });
      },
      &delivered);
}

util::Error DataSource::GetLocationRecord(const dto::GetDto& query,
                                          std::vector<model::LocationRecord>* out) {
  out->clear();
  // No clearing between attempts is needed here, unlike in GetAllBotTypes: once a row has been
  // added, OnPrimary does not run the query again.
  util::Error err = ForEachLocationRecord(query, [out](const model::LocationRecord& r) {
    out->push_back(r);
    return util::Error();
  });
  if (err) out->clear();
  return err;
}

}  // namespace mysqlds
